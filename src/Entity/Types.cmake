# Types: identifiers, result columns, cell values and the shared display helpers.
list(APPEND SOURCES QuotedLiteral.cpp Utf8Text.cpp Bid.cpp Uuid.cpp Column.cpp Field.cpp JsonField.cpp
  Statement.cpp CaseInsensitiveText.cpp ChartConfigurations.cpp NumberArithmetic.cpp)
