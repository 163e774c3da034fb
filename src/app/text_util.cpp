/*
 * Byte-level text helpers that ignore the locale. Case changes touch only A–Z and a–z, and
 * trimming treats every byte up to the space as blank. clock_text formats a length, replace_all
 * rewrites non-overlapping matches, and gbk_prefix cuts GBK text at a character boundary.
 */
#include "app/text_util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qz::app {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

std::string clock_text(double seconds) {
  // Negative lengths become zero and fractions are dropped, so 3725.9 gives "01:02:05". Hours are
  // not wrapped: 90000 gives "25:00:00".
  const long long s = static_cast<long long>(std::floor(std::max(seconds, 0.0)));
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", s / 3600, s % 3600 / 60, s % 60);
  return text;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern would match at the same place forever, so the text comes back unchanged.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const auto hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    // The search resumes after the match, so matches never overlap and inserted text is never
    // searched: "aaa" with "aa" → "b" gives "ba".
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

bool contains_ignoring_ascii_case(std::string_view text, std::string_view part) {
  // An empty part matches at once, and a part longer than the text never does.
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
    if (equals_ignoring_ascii_case(text.substr(i, part.size()), part)) return true;
  return false;
}

std::string_view gbk_prefix(std::string_view gbk, std::size_t max_bytes) {
  // Short enough text comes back whole, even if it ends in a lone lead byte.
  if (gbk.size() <= max_bytes) return gbk;
  std::size_t i = 0;
  while (i < max_bytes) {
    const auto c = static_cast<unsigned char>(gbk[i]);
    // A lead byte from 0x81 to 0xFE takes the next byte with it, except as the text's last byte.
    const std::size_t len = (c >= 0x81 && c <= 0xFE && i + 1 < gbk.size()) ? 2 : 1;
    // With "a" followed by a two-byte character and max_bytes 2, the pair would end at byte 3, so
    // only "a" is kept.
    if (i + len > max_bytes) break;
    i += len;
  }
  return gbk.substr(0, i);
}

}  // namespace qz::app
