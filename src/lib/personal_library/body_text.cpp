/*
 * Turns HTTP response bytes into UTF-8 text and status codes into short texts. decode_body_text
 * picks the encoding: first a byte-order mark, then the charset that content_type_charset finds in
 * the header, then UTF-8. Other encodings go through ICU in decode_with, whose UTF-16 result is
 * rewritten as UTF-8. Failures are not reported to the caller: an unknown charset or a failed
 * conversion falls back to reading the bytes as UTF-8.
 */
#include "personal_library/body_text.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <memory>

#include "common/unicode_text.h"

namespace brindlex::personal_library {
namespace {

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The comparison is exact, so the label must already be in lower case, as content_type_charset
// returns it.
bool is_latin1_label(std::string_view label) {
  static constexpr std::string_view kLabels[] = {
      "ansi_x3.4-1968", "ascii",        "cp1252",   "cp819",      "csisolatin1",     "ibm819", "iso-8859-1",
      "iso-ir-100",     "iso8859-1",    "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1",     "latin1",
      "us-ascii",       "windows-1252", "x-cp1252"};
  for (auto known : kLabels) {
    if (label == known) return true;
  }
  return false;
}

// Every byte sequence that does not decode becomes U+FFFD (ICU's own substitute for
// single-byte and some multi-byte charsets is U+001A).
void to_unicode_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                            UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
  static const UChar kReplacement[] = {0xFFFD};
  *error = U_ZERO_ERROR;
  // ICU enters the callback with error set to the failure. It has to be cleared before this call,
  // because the write does nothing on a failure code and the conversion would stop.
  ucnv_cbToUWriteUChars(args, kReplacement, 1, 0, error);
}

std::string decode_with(UConverter* converter, std::string_view body) {
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter, to_unicode_replacement, nullptr, nullptr, nullptr, &status);
  // ICU functions return at once when status holds a failure. Clearing it lets the conversion go
  // on, with ICU's own substitutes, even if the callback could not be installed.
  status = U_ZERO_ERROR;
  // A first guess, 36 units for 10 bytes; a result that needs more is handled below.
  std::u16string units(body.size() * 2 + 16, u'\0');
  const int32_t length =
      ucnv_toUChars(converter, reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()), body.data(),
                    static_cast<int32_t>(body.size()), &status);
  // On overflow ICU still returns the full length needed, so the second pass has room, with one
  // unit for the ending zero. ucnv_toUChars resets the converter itself, so that pass starts from
  // the first byte again.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    units.assign(static_cast<std::size_t>(length) + 1, u'\0');
    status = U_ZERO_ERROR;
    ucnv_toUChars(converter, reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()), body.data(),
                  static_cast<int32_t>(body.size()), &status);
  }
  if (U_FAILURE(status)) return text::make_valid_utf8(body);
  // Cuts off the unused zero units, which would otherwise end up in the text as NUL characters.
  units.resize(static_cast<std::size_t>(length));
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
      // = 0x1F600. The extra ++i skips the second half.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    text::append(out, c);
  }
  return out;
}

}  // namespace

// The first match wins if a header occurs twice. A missing header and an empty one both give an
// empty string.
std::string header_value(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (text::equals_ignore_ascii_case(key, name)) return value;
  }
  return {};
}

// For text/html; Charset="ISO-8859-1" the result is iso-8859-1. The first charset parameter
// decides, and an empty result stands for a missing one as well as an empty value.
std::string content_type_charset(std::string_view content_type) {
  std::string_view rest = content_type;
  while (true) {
    const auto semicolon = rest.find(';');
    if (semicolon == std::string_view::npos) return {};
    // Each turn drops everything up to the next semicolon, beginning with the media type, so the
    // continue statements below still move forward and the loop ends.
    rest = rest.substr(semicolon + 1);
    std::string_view parameter = trim_ascii(rest.substr(0, rest.find(';')));
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (!text::equals_ignore_ascii_case(trim_ascii(parameter.substr(0, equals)), "charset")) continue;
    std::string_view value = trim_ascii(parameter.substr(equals + 1));
    // The length test keeps a lone quote, which is both first and last character, from being taken
    // for a pair.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return text::ascii_lower(value);
  }
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  // A byte-order mark names the encoding itself, over any label (as web clients read text), and
  // is no part of the text.
  if (body.starts_with("\xEF\xBB\xBF")) return text::make_valid_utf8(body.substr(3));
  for (const auto& [mark, name] :
       {std::pair{std::string_view("\xFF\xFE"), "UTF-16LE"}, std::pair{std::string_view("\xFE\xFF"), "UTF-16BE"}}) {
    if (!body.starts_with(mark)) continue;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(name, &status), &ucnv_close);
    // If ICU cannot open the converter, the label below decides, and the mark is still in the
    // body.
    if (U_FAILURE(status) || !converter) break;
    return decode_with(converter.get(), body.substr(2));
  }
  const std::string charset = content_type_charset(content_type);
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return text::make_valid_utf8(body);
  // windows-1252 has mostly printable characters at 0x80 to 0x9F, where ISO-8859-1 has control
  // codes: byte 0x93 becomes a curly quote. name may point into charset, which has to live until
  // ucnv_open returns.
  const char* name = is_latin1_label(charset) ? "windows-1252" : charset.c_str();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(name, &status), &ucnv_close);
  if (U_FAILURE(status) || !converter) return text::make_valid_utf8(body);
  return decode_with(converter.get(), body);
}

// 404 gives "404 Not Found"; a code outside the table, such as 599, gives only its number, with no
// space after it. The wording comes from here, not from the server's reply.
std::string http_status_text(long status) {
  const char* reason = nullptr;
  switch (status) {
    case 100:
      reason = "Continue";
      break;
    case 101:
      reason = "Switching Protocols";
      break;
    case 200:
      reason = "OK";
      break;
    case 201:
      reason = "Created";
      break;
    case 202:
      reason = "Accepted";
      break;
    case 203:
      reason = "Non Authoritative Information";
      break;
    case 204:
      reason = "No Content";
      break;
    case 205:
      reason = "Reset Content";
      break;
    case 206:
      reason = "Partial Content";
      break;
    case 300:
      reason = "Multiple Choices";
      break;
    case 301:
      reason = "Moved Permanently";
      break;
    case 302:
      reason = "Found";
      break;
    case 303:
      reason = "See Other";
      break;
    case 304:
      reason = "Not Modified";
      break;
    case 307:
      reason = "Temporary Redirect";
      break;
    case 308:
      reason = "Permanent Redirect";
      break;
    case 400:
      reason = "Bad Request";
      break;
    case 401:
      reason = "Unauthorized";
      break;
    case 402:
      reason = "Payment Required";
      break;
    case 403:
      reason = "Forbidden";
      break;
    case 404:
      reason = "Not Found";
      break;
    case 405:
      reason = "Method Not Allowed";
      break;
    case 406:
      reason = "Not Acceptable";
      break;
    case 407:
      reason = "Proxy Authentication Required";
      break;
    case 408:
      reason = "Request Timeout";
      break;
    case 409:
      reason = "Conflict";
      break;
    case 410:
      reason = "Gone";
      break;
    case 411:
      reason = "Length Required";
      break;
    case 412:
      reason = "Precondition Failed";
      break;
    case 413:
      reason = "Payload Too Large";
      break;
    case 414:
      reason = "URI Too Long";
      break;
    case 415:
      reason = "Unsupported Media Type";
      break;
    case 416:
      reason = "Range Not Satisfiable";
      break;
    case 417:
      reason = "Expectation Failed";
      break;
    case 418:
      reason = "I'm a teapot";
      break;
    case 421:
      reason = "Misdirected Request";
      break;
    case 422:
      reason = "Unprocessable Entity";
      break;
    case 425:
      reason = "Too Early";
      break;
    case 426:
      reason = "Upgrade Required";
      break;
    case 428:
      reason = "Precondition Required";
      break;
    case 429:
      reason = "Too Many Requests";
      break;
    case 431:
      reason = "Request Header Fields Too Large";
      break;
    case 451:
      reason = "Unavailable For Legal Reasons";
      break;
    case 500:
      reason = "Internal Server Error";
      break;
    case 501:
      reason = "Not Implemented";
      break;
    case 502:
      reason = "Bad Gateway";
      break;
    case 503:
      reason = "Service Unavailable";
      break;
    case 504:
      reason = "Gateway Timeout";
      break;
    case 505:
      reason = "HTTP Version Not Supported";
      break;
    case 511:
      reason = "Network Authentication Required";
      break;
    default:
      break;
  }
  std::string out = std::to_string(status);
  if (reason) {
    out += ' ';
    out += reason;
  }
  return out;
}

}  // namespace brindlex::personal_library
