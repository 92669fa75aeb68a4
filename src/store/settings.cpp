#include "store/settings.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <type_traits>
#include <variant>

#include "store/ini_store.h"

namespace {

struct TTextKey {
  std::string TSettings::*member;
  const char* def;
};
struct TIntegerKey {
  int32_t TSettings::*member;
  int32_t def;
  int32_t min = std::numeric_limits<int32_t>::min();
  int32_t max = std::numeric_limits<int32_t>::max();
};
struct TBoolKey {
  bool TSettings::*member;
  bool def;
};

// Every option once: its key, its type (by the kind of entry) and its default. Read and written
// in this order.
struct TSettingKey {
  const char* name;
  std::variant<TTextKey, TIntegerKey, TBoolKey> field;
};

constexpr TSettingKey kKeys[] = {
    {"Folder", TTextKey{&TSettings::folder, ""}},
    {"Columns", TIntegerKey{&TSettings::columns, 3, kColumnsMin, kColumnsMax}},
    {"Size", TIntegerKey{&TSettings::size, 200, kSizeMin, kSizeMax}},
    {"Color", TIntegerKey{&TSettings::color, clWhite}},
    {"ChkUpdate", TBoolKey{&TSettings::chkUpdate, true}},
    {"BackBit", TTextKey{&TSettings::backBit, ""}},
    {"Frame", TBoolKey{&TSettings::frame, true}},
    {"FrameCol", TIntegerKey{&TSettings::frameCol, clBlack}},
    {"Skins", TBoolKey{&TSettings::skins, true}},
};

// Kept apart from the nine options, which stay as they are.
constexpr TSettingKey kSourcesKeys[] = {
    {"AllPictures", TBoolKey{&TSettings::allPictures, false}},
    // Off: JPEGs are decoded at the reduced scale their cell allows.
    {"FullSizePhotos", TBoolKey{&TSettings::fullSizePhotos, false}},
};

// The paper, margins and resolution of printed and PDF pages.
constexpr TSettingKey kPageKeys[] = {
    {"Paper", TTextKey{&TSettings::paper, "A4"}},
    {"Landscape", TBoolKey{&TSettings::landscape, false}},
    {"Margin", TTextKey{&TSettings::margin, "10mm"}},
    {"Dpi", TIntegerKey{&TSettings::dpi, 300, kDpiMin, kDpiMax}},
};

struct TSettingSection {
  const char* name;
  const TSettingKey* begin;
  const TSettingKey* end;
};

constexpr TSettingSection kSections[] = {
    {"Options", std::begin(kKeys), std::end(kKeys)},
    {"Sources", std::begin(kSourcesKeys), std::end(kSourcesKeys)},
    {"Page", std::begin(kPageKeys), std::end(kPageKeys)},
};

// Calls f(section, key) for every key, in file order.
template <class F>
void ForEachKey(F f) {
  for (const TSettingSection& section : kSections)
    for (const TSettingKey* k = section.begin; k != section.end; ++k) f(section.name, *k);
}

static_assert(std::is_same_v<TColor, int32_t>, "colours are stored as signed 32-bit integers");

}  // namespace

TSettings::TSettings() {
  ForEachKey([this](const char*, const TSettingKey& k) {
    std::visit([this](const auto& f) { this->*f.member = f.def; }, k.field);
  });
}

bool TSettings::operator==(const TSettings& o) const {
  bool same = true;
  ForEachKey([&](const char*, const TSettingKey& k) {
    std::visit([&](const auto& f) { same = same && this->*f.member == o.*f.member; }, k.field);
  });
  return same;
}

TSettings ReadSettingsFile(const std::string& path) {
  const TIniFile ini(path);
  TSettings s;
  ForEachKey([&](const char* section, const TSettingKey& k) {
    std::visit(
        [&](const auto& f) {
          using F = std::decay_t<decltype(f)>;
          if constexpr (std::is_same_v<F, TTextKey>) {
            s.*f.member = ini.ReadString(section, k.name, f.def);
          } else if constexpr (std::is_same_v<F, TIntegerKey>) {
            s.*f.member = std::clamp(ini.ReadInteger(section, k.name, f.def), f.min, f.max);
          } else {
            s.*f.member = ini.ReadBool(section, k.name, f.def);
          }
        },
        k.field);
  });
  return s;
}

void WriteSettingsFile(const std::string& path, const TSettings& settings) {
  TIniFile ini(path);
  ForEachKey([&](const char* section, const TSettingKey& k) {
    std::visit(
        [&](const auto& f) {
          using F = std::decay_t<decltype(f)>;
          if constexpr (std::is_same_v<F, TTextKey>) {
            ini.WriteString(section, k.name, settings.*f.member);
          } else if constexpr (std::is_same_v<F, TIntegerKey>) {
            ini.WriteInteger(section, k.name, settings.*f.member);
          } else {
            ini.WriteBool(section, k.name, settings.*f.member);
          }
        },
        k.field);
  });
}
