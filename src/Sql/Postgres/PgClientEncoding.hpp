#pragma once
// A PostgreSQL session's client encoding, in which the server sends every text (values, column
// names, notices, errors) and reads the statements it is sent: the texts read as UTF-8, and a
// statement's UTF-8 written in the encoding, each character as the server's own conversion tables
// take it. ICU converts; where its table reads a sequence otherwise than the server's does, the
// server's reading is kept beside it (PgEncodingReadings.hpp) and wins.
//
// Read: UTF8, SQL_ASCII (no conversion: its bytes read as UTF-8), the single-byte encodings
// (LATIN1 to LATIN9, ISO_8859_5 to ISO_8859_8, WIN866, WIN874, WIN1250 to WIN1258, KOI8R, KOI8U)
// and EUC_JP, EUC_CN, EUC_KR, SJIS, BIG5, GBK, GB18030 and UHC. Not read: EUC_TW, EUC_JIS_2004,
// SHIFT_JIS_2004, JOHAB, LATIN10 and MULE_INTERNAL, which ICU has no table for or reads otherwise
// than the server in too many places to keep beside it.
// Threads: one thread at a time (an ICU converter keeps state between calls).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumra::sql {

class PgClientEncoding {
 public:
  // The encoding of that name as the server reports it ("LATIN1", "SJIS"); null for one this
  // does not read.
  static std::unique_ptr<PgClientEncoding> open(std::string_view name);
  ~PgClientEncoding();
  PgClientEncoding(const PgClientEncoding&) = delete;
  PgClientEncoding& operator=(const PgClientEncoding&) = delete;

  // The server's name of the encoding.
  const std::string& name() const noexcept;
  // Whether its texts are UTF-8 as they come (UTF8, SQL_ASCII).
  bool isUtf8() const noexcept;

  // Appends the UTF-8 of text to out; false when text is not valid in the encoding (out then
  // holds what came before the failure, or more).
  bool appendUtf8(std::string_view text, std::string& out);
  // The UTF-8 of text, U+FFFD for each sequence that is not valid in the encoding: for the
  // server's words (notices, errors, names), which are shown whatever they hold.
  std::string lossyUtf8(std::string_view text);
  // A UTF-8 text in the encoding, which the server reads back as the same characters; nullopt
  // when a character of it has no place in the encoding (the server would refuse it or read
  // another). Requires: text is valid UTF-8.
  std::optional<std::string> fromUtf8(std::string_view text);

 private:
  struct Converter;
  explicit PgClientEncoding(std::unique_ptr<Converter> converter);
  std::unique_ptr<Converter> converter_;
};

}  // namespace lumra::sql
