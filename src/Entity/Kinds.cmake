# Kinds: the database kinds and the small enumerations of the data model.
list(APPEND SOURCES DbType.cpp S3Path.cpp AppVersion.cpp CredentialCipher.cpp BaseConnectionInfo.cpp)
