#include "Sql/Postgres/PgClientEncoding.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "Sql/Postgres/PgEncodingReadings.hpp"
#include "Support/Utf8.hpp"

namespace lumra::sql {
namespace {

// The server's names of the encodings ICU reads, with ICU's name of the table that reads them as
// the server does (beside the server's readings where they differ).
constexpr std::array<std::pair<std::string_view, const char*>, 37> kIcuTables{{
    {"LATIN1", "ISO-8859-1"},
    {"LATIN2", "ISO-8859-2"},
    {"LATIN3", "ISO-8859-3"},
    {"LATIN4", "ISO-8859-4"},
    {"LATIN5", "ISO-8859-9"},
    {"LATIN6", "ISO-8859-10"},
    {"LATIN7", "ISO-8859-13"},
    {"LATIN8", "ISO-8859-14"},
    {"LATIN9", "ISO-8859-15"},
    {"ISO_8859_5", "ISO-8859-5"},
    {"ISO_8859_6", "ISO-8859-6"},
    {"ISO_8859_7", "ISO-8859-7"},
    {"ISO_8859_8", "ISO-8859-8"},
    {"WIN866", "ibm-866_P100-1995"},
    {"WIN874", "windows-874-2000"},
    {"WIN1250", "windows-1250"},
    {"WIN1251", "windows-1251"},
    {"WIN1252", "windows-1252"},
    {"WIN1253", "windows-1253"},
    {"WIN1254", "windows-1254"},
    {"WIN1255", "windows-1255"},
    {"WIN1256", "windows-1256"},
    {"WIN1257", "windows-1257"},
    {"WIN1258", "windows-1258"},
    {"KOI8R", "KOI8-R"},
    {"KOI8U", "KOI8-U"},
    {"EUC_JP", "euc-jp-2007"},
    {"EUC_CN", "ibm-1383_P110-1999"},
    {"EUC_KR", "ibm-970_P110_P110-2006_U2"},
    {"SJIS", "ibm-943_P15A-2003"},
    {"BIG5", "windows-950-2000"},
    {"GBK", "windows-936-2000"},
    {"GB18030", "gb18030"},
    {"UHC", "windows-949-2000"},
    // The encodings that need no table.
    {"UTF8", nullptr},
    {"SQL_ASCII", nullptr},
    {"", nullptr},
}};

// Bytes that IBM's tables read as other control characters (0x1A, 0x1C and 0x7F swap places),
// which every encoding the server sends reads as themselves; none of them is ever a later byte of
// a character in any of them, so a text is cut around them and they are copied as they are.
bool isSwappedControl(char byte) noexcept { return byte == 0x1A || byte == 0x1C || byte == 0x7F; }

bool isAscii(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct ConverterClose {
  void operator()(UConverter* converter) const noexcept { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterClose>;

// The server's reading of length bytes at text[at], when one is kept for them.
const PgServerReading* serverReadingAt(std::span<const PgServerReading> readings,
                                       std::string_view text, std::size_t at, std::size_t length) {
  if (at + length > text.size()) return nullptr;
  std::uint32_t bytes = 0;
  for (std::size_t i = 0; i < length; ++i) {
    bytes = bytes << 8 | static_cast<unsigned char>(text[at + i]);
  }
  const PgServerReading key{bytes, static_cast<std::uint8_t>(length), 0};
  const auto before = [](const PgServerReading& a, const PgServerReading& b) {
    return std::pair(a.length, a.bytes) < std::pair(b.length, b.bytes);
  };
  const auto found = std::lower_bound(readings.begin(), readings.end(), key, before);
  if (found == readings.end() || found->length != key.length || found->bytes != bytes) {
    return nullptr;
  }
  return &*found;
}

// What the reading callback needs: the server's readings, and whether a sequence neither ICU
// nor the server reads becomes U+FFFD (else the conversion stops there).
struct CallbackContext {
  std::span<const PgServerReading> readings;
  bool substitute = false;
};

// Called by ICU for a sequence its table refuses: writes the server's reading of it, or U+FFFD
// when substituting; otherwise leaves the error, which stops the conversion.
void U_CALLCONV readAsTheServer(const void* context, UConverterToUnicodeArgs* args,
                                const char* codeUnits, int32_t length,
                                UConverterCallbackReason reason, UErrorCode* error) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  const auto& known = *static_cast<const CallbackContext*>(context);
  const std::string_view sequence(codeUnits, static_cast<std::size_t>(length));
  char32_t codePoint = 0xFFFD;
  if (const PgServerReading* reading =
          serverReadingAt(known.readings, sequence, 0, sequence.size())) {
    codePoint = reading->codePoint;
  } else if (!known.substitute) {
    return;
  }
  std::array<UChar, 2> units{};
  int32_t count = 0;
  U16_APPEND_UNSAFE(units.data(), count, static_cast<UChar32>(codePoint));
  *error = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, units.data(), count, 0, error);
}

}  // namespace

struct PgClientEncoding::Converter {
  std::string name;
  ConverterPtr icu;                          // null for the encodings read as UTF-8
  std::unique_ptr<CallbackContext> context;  // where ICU's callback finds it, whatever moves
  // ICU's characters for the sequences the server reads otherwise, sorted.
  std::vector<char32_t> misread;
  // The server's bytes for the characters ICU writes otherwise, sorted by character.
  std::span<const PgServerReading> written;
  // Reused between calls.
  std::vector<UChar> units;
  std::vector<int32_t> offsets;

  // The UTF-8 of a run of text without swapped controls; false where it stops.
  bool convertRun(std::string_view run, std::string& out);
  bool appendUtf8(std::string_view text, std::string& out);
};

bool PgClientEncoding::Converter::convertRun(std::string_view run, std::string& out) {
  if (run.empty()) return true;
  ucnv_resetToUnicode(icu.get());
  units.resize(run.size() + 2);
  offsets.resize(units.size());
  const char* source = run.data();
  const char* const sourceEnd = run.data() + run.size();
  std::size_t produced = 0;
  for (;;) {
    UChar* target = units.data() + produced;
    const auto consumedBefore = static_cast<int32_t>(source - run.data());
    UErrorCode error = U_ZERO_ERROR;
    ucnv_toUnicode(icu.get(), &target, units.data() + units.size(), &source, sourceEnd,
                   offsets.data() + produced, true, &error);
    const auto made = static_cast<std::size_t>(target - units.data());
    // Each call's offsets count from where it began reading.
    for (std::size_t i = produced; i < made; ++i) {
      if (offsets[i] >= 0) offsets[i] += consumedBefore;
    }
    produced = made;
    if (error == U_BUFFER_OVERFLOW_ERROR) {
      units.resize(units.size() * 2);
      offsets.resize(units.size());
      continue;
    }
    if (U_FAILURE(error)) return false;
    break;
  }
  for (std::size_t i = 0; i < produced;) {
    const std::size_t at = i;
    char32_t codePoint = units[i++];
    if (U16_IS_LEAD(codePoint) && i < produced && U16_IS_TRAIL(units[i])) {
      codePoint = static_cast<char32_t>(U16_GET_SUPPLEMENTARY(codePoint, units[i++]));
    }
    if (!misread.empty() && std::binary_search(misread.begin(), misread.end(), codePoint) &&
        offsets[at] >= 0) {
      for (std::size_t length = 2; length <= 4; ++length) {
        if (const PgServerReading* reading = serverReadingAt(
                context->readings, run, static_cast<std::size_t>(offsets[at]), length)) {
          codePoint = reading->codePoint;
          break;
        }
      }
    }
    support::appendUtf8(out, codePoint);
  }
  return true;
}

bool PgClientEncoding::Converter::appendUtf8(std::string_view text, std::string& out) {
  if (!icu) {
    if (support::firstInvalidUtf8(text)) return false;
    out.append(text);
    return true;
  }
  if (isAscii(text)) {
    out.append(text);
    return true;
  }
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !isSwappedControl(text[i])) continue;
    if (!convertRun(text.substr(begin, i - begin), out)) return false;
    if (i < text.size()) out += text[i];
    begin = i + 1;
  }
  return true;
}

std::unique_ptr<PgClientEncoding> PgClientEncoding::open(std::string_view name) {
  const auto* table = std::find_if(kIcuTables.begin(), kIcuTables.end(),
                                   [name](const auto& entry) { return entry.first == name; });
  if (table == kIcuTables.end() || name.empty()) return nullptr;
  auto converter = std::make_unique<Converter>();
  converter->name = std::string(name);
  if (table->second == nullptr) {
    return std::unique_ptr<PgClientEncoding>(new PgClientEncoding(std::move(converter)));
  }
  UErrorCode error = U_ZERO_ERROR;
  converter->icu.reset(ucnv_open(table->second, &error));
  if (U_FAILURE(error) || !converter->icu) return nullptr;
  converter->context = std::make_unique<CallbackContext>();
  ucnv_setToUCallBack(converter->icu.get(), readAsTheServer, converter->context.get(), nullptr,
                      nullptr, &error);
  ucnv_setFromUCallBack(converter->icu.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &error);
  if (U_FAILURE(error)) return nullptr;
  const std::span<const PgServerReading> readings = pgServerReadings(name);
  // What ICU's own table makes of each sequence the server reads otherwise (with no readings in
  // the callback's hands, what it refuses stays refused).
  for (const PgServerReading& reading : readings) {
    std::string bytes;
    for (std::size_t i = reading.length; i-- > 0;) {
      bytes += static_cast<char>((reading.bytes >> (8 * i)) & 0xFF);
    }
    std::array<UChar, 4> units{};
    UErrorCode plain = U_ZERO_ERROR;
    const int32_t count =
        ucnv_toUChars(converter->icu.get(), units.data(), static_cast<int32_t>(units.size()),
                      bytes.data(), static_cast<int32_t>(bytes.size()), &plain);
    if (U_SUCCESS(plain) && count > 0) {
      UChar32 codePoint = 0;
      int32_t at = 0;
      U16_NEXT(units.data(), at, count, codePoint);
      converter->misread.push_back(static_cast<char32_t>(codePoint));
    }
  }
  converter->context->readings = readings;
  std::sort(converter->misread.begin(), converter->misread.end());
  converter->written = pgServerWritings(name);
  return std::unique_ptr<PgClientEncoding>(new PgClientEncoding(std::move(converter)));
}

PgClientEncoding::PgClientEncoding(std::unique_ptr<Converter> converter)
    : converter_(std::move(converter)) {}

PgClientEncoding::~PgClientEncoding() = default;

const std::string& PgClientEncoding::name() const noexcept { return converter_->name; }

bool PgClientEncoding::isUtf8() const noexcept { return !converter_->icu; }

bool PgClientEncoding::appendUtf8(std::string_view text, std::string& out) {
  return converter_->appendUtf8(text, out);
}

std::string PgClientEncoding::lossyUtf8(std::string_view text) {
  std::string out;
  if (!converter_->icu) return support::lossyUtf8(text);
  converter_->context->substitute = true;
  const bool read = converter_->appendUtf8(text, out);
  converter_->context->substitute = false;
  if (!read) return support::lossyUtf8(text);
  return out;
}

std::optional<std::string> PgClientEncoding::fromUtf8(std::string_view text) {
  if (!converter_->icu || isAscii(text)) return std::string(text);
  std::string out;
  std::array<char, 8> bytes{};
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      // Every encoding the server reads holds ASCII as it is.
      out += text[pos++];
      continue;
    }
    const std::size_t length = support::utf8SequenceLength(text, pos);
    if (length == 0) return std::nullopt;
    const char32_t codePoint = support::decodeUtf8(text, pos, length);
    pos += length;
    const std::span<const PgServerReading> written = converter_->written;
    const auto kept = std::lower_bound(
        written.begin(), written.end(), codePoint,
        [](const PgServerReading& entry, char32_t wanted) { return entry.codePoint < wanted; });
    if (kept != written.end() && kept->codePoint == codePoint) {
      for (std::size_t i = kept->length; i-- > 0;) {
        out += static_cast<char>((kept->bytes >> (8 * i)) & 0xFF);
      }
      continue;
    }
    std::array<UChar, 2> units{};
    int32_t count = 0;
    U16_APPEND_UNSAFE(units.data(), count, static_cast<UChar32>(codePoint));
    UErrorCode error = U_ZERO_ERROR;
    const int32_t made =
        ucnv_fromUChars(converter_->icu.get(), bytes.data(), static_cast<int32_t>(bytes.size()),
                        units.data(), count, &error);
    if (U_FAILURE(error) || made <= 0) return std::nullopt;
    out.append(bytes.data(), static_cast<std::size_t>(made));
  }
  // What ICU writes for a character the server reads as another is no place for it.
  std::string readBack;
  if (!converter_->appendUtf8(out, readBack) || readBack != text) return std::nullopt;
  return out;
}

}  // namespace lumra::sql
