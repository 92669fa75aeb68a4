#include "store/spec_file.h"

#include <algorithm>

#include "store/ini_store.h"
#include "store/settings.h"

namespace {

const char kSection[] = "Content";

bool IsBlank(char c) { return c >= 1 && c <= 32; }

// Length in bytes of the UTF-8 character at s[i]. A byte that does not start a well-formed
// sequence counts as one character, so a stray lead byte can never swallow the quote or comma
// that follows it.
size_t CharLength(const std::string& s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (n == 1 || i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

void DropLastCharacter(std::string& s) {
  size_t last = 0;
  for (size_t i = 0; i < s.size(); i += CharLength(s, i)) last = i;
  s.erase(last);
}

bool NeedsQuotes(const std::string& entry) {
  return std::any_of(entry.begin(), entry.end(), [](char c) { return IsBlank(c) || c == '"' || c == ','; });
}

}  // namespace

std::string WriteCommaList(const std::vector<std::string>& entries) {
  if (entries.size() == 1 && entries[0].empty()) return "\"\"";
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& e = entries[i];
    if (!NeedsQuotes(e)) {
      out += e;
      continue;
    }
    out += '"';
    for (char c : e) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::vector<std::string> ReadCommaList(const std::string& text) {
  std::vector<std::string> out;
  const size_t n = text.size();
  size_t i = 0;
  // Blanks, quotes and commas are single bytes, and no byte of a multi-byte character is one.
  auto skipBlanks = [&] {
    while (i < n && IsBlank(text[i])) ++i;
  };
  skipBlanks();
  while (i < n) {
    std::string entry;
    if (text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            entry += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        size_t len = CharLength(text, i);
        entry.append(text, i, len);
        i += len;
      }
      // Without its closing quote the entry still gives up one character, as if it had been the quote.
      if (!closed) DropLastCharacter(entry);
    } else {
      size_t start = i;
      while (i < n && !IsBlank(text[i]) && text[i] != ',') i += CharLength(text, i);
      entry = text.substr(start, i - start);
    }
    out.push_back(std::move(entry));
    skipBlanks();
    if (i < n && text[i] == ',') {
      if (i + 1 == n) out.emplace_back();
      ++i;
      skipBlanks();
    }
  }
  return out;
}

TSpecJob LoadSpecFile(const std::string& path) {
  const TIniFile ini(path);
  TSpecJob job;
  job.folder = ini.ReadString(kSection, "Folder", job.folder);
  job.entries = ReadCommaList(ini.ReadString(kSection, "Files", std::string()));
  job.columns = std::clamp(ini.ReadInteger(kSection, "Columns", job.columns), kColumnsMin, kColumnsMax);
  job.size = std::clamp(ini.ReadInteger(kSection, "Size", job.size), kSizeMin, kSizeMax);
  job.color = ini.ReadInteger(kSection, "Color", job.color);
  job.bitmap = ini.ReadString(kSection, "Bitmap", job.bitmap);
  job.useColor = ini.ReadBool(kSection, "UseColor", job.useColor);
  return job;
}

void SaveSpecFile(const std::string& path, const TSpecJob& job) {
  TIniFile ini(path);
  ini.WriteString(kSection, "Folder", job.folder);
  ini.WriteString(kSection, "Files", WriteCommaList(job.entries));
  ini.WriteInteger(kSection, "Columns", job.columns);
  ini.WriteInteger(kSection, "Size", job.size);
  ini.WriteInteger(kSection, "Color", job.color);
  ini.WriteString(kSection, "Bitmap", job.bitmap);
  ini.WriteBool(kSection, "UseColor", job.useColor);
}
