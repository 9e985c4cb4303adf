# Types: identifiers, result columns, cell values and the shared display helpers.
list(APPEND TEST_SOURCES QuotedLiteralTest.cpp BidTest.cpp ColumnTest.cpp FieldTest.cpp StatementTest.cpp
  UuidTest.cpp CaseInsensitiveTextTest.cpp JsonFieldTest.cpp NumberArithmeticTest.cpp)
