#pragma once
// The driver-manager routines the binding calls, one thin forwarding function each, with the
// ODBC 3 narrow-character argument widths. Every call of the binding into the driver manager
// goes through here, so the set of routines it depends on is visible in one place.
// Internal to the binding: only its .cpp files include this header.
// Threads: each call blocks only the calling thread; SQLCancel may run on a statement handle
// while another thread is inside SQLExecDirect, SQLFetch or SQLGetData on it.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

namespace lumra::odbc::calls {

// ODBC 3 behaviour, set on every environment before a connection handle is allocated.
inline constexpr SQLULEN kOdbcVersion3 = SQL_OV_ODBC3;

inline SQLRETURN allocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  return SQLAllocHandle(type, input, output);
}
inline SQLRETURN setEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value,
                            SQLINTEGER length) {
  return SQLSetEnvAttr(env, attribute, value, length);
}
inline SQLRETURN driverConnect(SQLHDBC dbc, SQLCHAR* text, SQLSMALLINT length) {
  return SQLDriverConnect(dbc, nullptr, text, length, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
}
inline SQLRETURN execDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
  return SQLExecDirect(stmt, text, length);
}
inline SQLRETURN prepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
  return SQLPrepare(stmt, text, length);
}
inline SQLRETURN execute(SQLHSTMT stmt) { return SQLExecute(stmt); }
inline SQLRETURN numResultCols(SQLHSTMT stmt, SQLSMALLINT* count) {
  return SQLNumResultCols(stmt, count);
}
inline SQLRETURN describeCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLCHAR* name,
                             SQLSMALLINT nameBufferLength, SQLSMALLINT* nameLength,
                             SQLSMALLINT* dataType, SQLULEN* columnSize, SQLSMALLINT* decimalDigits,
                             SQLSMALLINT* nullable) {
  return SQLDescribeCol(stmt, column, name, nameBufferLength, nameLength, dataType, columnSize,
                        decimalDigits, nullable);
}
// The column's SQL_DESC_UNSIGNED flag (SQL_TRUE for an unsigned numeric column).
inline SQLRETURN columnIsUnsigned(SQLHSTMT stmt, SQLUSMALLINT column, SQLLEN* flag) {
  return SQLColAttribute(stmt, column, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, flag);
}
inline SQLRETURN bindCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER buffer,
                         SQLLEN bufferLength, SQLLEN* indicator) {
  return SQLBindCol(stmt, column, cType, buffer, bufferLength, indicator);
}
inline SQLRETURN fetch(SQLHSTMT stmt) { return SQLFetch(stmt); }
inline SQLRETURN getData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER buffer,
                         SQLLEN bufferLength, SQLLEN* indicator) {
  return SQLGetData(stmt, column, cType, buffer, bufferLength, indicator);
}
inline SQLRETURN closeCursor(SQLHSTMT stmt) { return SQLCloseCursor(stmt); }
inline SQLRETURN moreResults(SQLHSTMT stmt) { return SQLMoreResults(stmt); }
inline SQLRETURN cancel(SQLHSTMT stmt) { return SQLCancel(stmt); }
inline SQLRETURN disconnect(SQLHDBC dbc) { return SQLDisconnect(dbc); }
inline SQLRETURN freeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  return SQLFreeHandle(type, handle);
}
inline SQLRETURN getDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR* state,
                            SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT bufferLength,
                            SQLSMALLINT* textLength) {
  return SQLGetDiagRec(type, handle, record, state, native, message, bufferLength, textLength);
}

}  // namespace lumra::odbc::calls
