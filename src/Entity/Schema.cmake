# Schema: list(APPEND SOURCES ...), list(APPEND PUBLIC_LIBS ...), list(APPEND PRIVATE_LIBS ...)
list(APPEND SOURCES StoredValue.cpp EntityDef.cpp EntityDefinitions.cpp ImageDataUrl.cpp
  LeafCascade.cpp KeyText.cpp EntityMigration.cpp StoredCodec.cpp PersistEntity.cpp)
list(APPEND PUBLIC_LIBS SQLite::SQLite3)
