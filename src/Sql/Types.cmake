# Types: the shared types of the database layer (query context, row streams, cell values,
# driver operations, connect failures, connection settings, schema paths and metadata).
list(APPEND SOURCES CellValue.cpp ColumnType.cpp ConnectException.cpp ConnectionInfo.cpp
     ConnectionInfoGenerator.cpp Metadata.cpp QueryContext.cpp RawConnection.cpp RowStream.cpp
     SchemaPath.cpp SshForwarding.cpp)
