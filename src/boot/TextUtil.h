#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestrel {

// Small text helpers shared by the configuration readers. Trimming and case folding work on
// ASCII (names, keys and addresses are ASCII; other bytes pass through unchanged).
std::string Trim(std::string_view text);
std::string ToLowerAscii(std::string_view text);
bool EndsWith(std::string_view text, std::string_view suffix);

// A decimal 32-bit integer: optional blanks around it, an optional sign, digits only.
std::optional<int32_t> TryParseInt32(std::string_view text);
// A decimal floating-point number: optional blanks, sign, digits with an optional fraction and
// exponent ("2", "-0.5", "1e3", ".5"). Hexadecimal forms, "inf" and "nan" are rejected.
std::optional<double> TryParseReal(std::string_view text);

// The text form of a JSON value as configuration readers see it: a string as it stands, a
// number in its shortest decimal form (2.0 reads "2"), true/false as "True"/"False", arrays and
// objects as compact JSON. A JSON null has no text form: ShellError.
std::string JsonText(const nlohmann::json& value);

// Base64 (standard alphabet, padded, whitespace not allowed); nothing when the text is not
// Base64.
std::optional<std::string> DecodeBase64(std::string_view text);
std::string EncodeBase64(std::string_view bytes);
// Bytes read as UTF-8 text: well-formed sequences stay, every malformed byte becomes U+FFFD.
std::string DecodeUtf8Lossy(std::string_view bytes);

// A text for the log, cut to maxBytes with "... (N bytes)" after it when longer: configurations
// are logged, and one of a gigabyte must not write a gigabyte of log.
std::string CutForLog(std::string_view text, size_t maxBytes = 512);

// The whole content of a file, or nothing when it cannot be opened.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace kestrel
