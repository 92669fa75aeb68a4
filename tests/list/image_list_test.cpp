#include "list/image_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>

namespace {

// A list written as "a+ b c+": entry texts, "+" marking a checked one.
TImageList MakeList(const std::string& spec, int selected) {
  TImageList list;
  std::istringstream in(spec);
  std::string word;
  std::vector<bool> checks;
  while (in >> word) {
    bool checked = word.back() == '+';
    if (checked) word.pop_back();
    list.Append(word);
    checks.push_back(checked);
  }
  for (size_t i = 0; i < checks.size(); ++i) list.SetChecked(int(i), checks[i]);
  list.Select(selected);
  return list;
}

std::string Describe(const TImageList& list) {
  std::string out;
  for (const TImageEntry& e : list.Entries()) {
    if (!out.empty()) out += ' ';
    out += e.text + (e.checked ? "+" : "");
  }
  return out;
}

// An operation that reports nothing: its rows check the list it leaves.
std::function<std::optional<bool>(TImageList&)> Do(std::function<void(TImageList&)> op) {
  return [op](TImageList& l) -> std::optional<bool> {
    op(l);
    return std::nullopt;
  };
}

}  // namespace

TEST(ImageList, Operations) {
  const int none = TImageList::kNone;
  struct Case {
    const char* name;
    std::string before;
    int selected;
    std::function<std::optional<bool>(TImageList&)> op;
    std::string after;
    int selectedAfter;
    std::optional<bool> changed;  // what the operation reports, for those that report
  } cases[] = {
      {"move up", "a b+ c", 1, &TImageList::MoveUp, "b+ a c", 0, true},
      {"move up first", "a b c", 0, &TImageList::MoveUp, "a b c", 0, false},
      {"move up none selected", "a b c", none, &TImageList::MoveUp, "a b c", none, false},
      {"move down", "a+ b c", 0, &TImageList::MoveDown, "b a+ c", 1, true},
      {"move down last", "a b c+", 2, &TImageList::MoveDown, "a b c+", 2, false},
      {"move down none selected", "a b c", none, &TImageList::MoveDown, "a b c", none, false},
      {"move on empty list", "", none, &TImageList::MoveDown, "", none, false},
      {"same text twice moves the selected one", "a a+ b", 1, &TImageList::MoveUp, "a+ a b", 0, true},
      {"remove selected", "a b+ c", 1, &TImageList::RemoveSelected, "a c", none, true},
      {"remove none selected", "a b c", none, &TImageList::RemoveSelected, "a b c", none, false},
      {"remove unchecked keeps order and selection", "a b+ c d+ e", 3,
       Do([](TImageList& l) { l.RemoveUnchecked(); }), "b+ d+", 1, std::nullopt},
      {"remove unchecked drops the selected one", "a b+ c", 2,
       Do([](TImageList& l) { l.RemoveUnchecked(); }), "b+", none, std::nullopt},
      {"invert", "a b+ c", 1, Do([](TImageList& l) { l.InvertChecks(); }), "a+ b c+", 1, std::nullopt},
      {"check all", "a b+ c", none, Do([](TImageList& l) { l.SetAllChecked(true); }), "a+ b+ c+", none,
       std::nullopt},
      {"uncheck all", "a+ b+ c", 0, Do([](TImageList& l) { l.SetAllChecked(false); }), "a b c", 0, std::nullopt},
      {"append is unchecked, selection stays", "a+ b", 0,
       Do([](TImageList& l) { l.Append("z"); }), "a+ b z", 0, std::nullopt},
      {"replace unchecks and deselects", "a+ b", 1,
       Do([](TImageList& l) { l.Replace({"x", "y", "x"}); }), "x y x", none, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImageList list = MakeList(c.before, c.selected);
    int checkedBefore = list.CountChecked();
    const std::optional<bool> reported = c.op(list);
    if (c.changed) {
      EXPECT_EQ(reported, c.changed);
    }
    EXPECT_EQ(Describe(list), c.after);
    EXPECT_EQ(list.Selected(), c.selectedAfter);
    if (std::string(c.name).rfind("move", 0) == 0) {
      EXPECT_EQ(list.CountChecked(), checkedBefore);
    }
  }
}

TEST(ImageList, FiveEntriesTwoCheckedInvertedThenPruned) {
  TImageList list = MakeList("a+ b c d+ e", TImageList::kNone);
  EXPECT_EQ(list.CountChecked(), 2);
  list.InvertChecks();
  EXPECT_EQ(list.CountChecked(), 3);
  EXPECT_EQ(CountText(list.CountChecked()), "   Selected images: 3");
  list.RemoveUnchecked();
  EXPECT_EQ(Describe(list), "b+ c+ e+");
  EXPECT_EQ(list.CheckedTexts(), (std::vector<std::string>{"b", "c", "e"}));
}

TEST(ImageList, SelectOutOfRangeSelectsNothing) {
  TImageList list = MakeList("a b", 1);
  list.Select(2);
  EXPECT_EQ(list.Selected(), TImageList::kNone);
  list.Select(-5);
  EXPECT_EQ(list.Selected(), TImageList::kNone);
}

TEST(ImageList, EntryPathAndCountText) {
  struct Case {
    const char* folder;
    const char* entry;
    const char* path;
  } cases[] = {
      {"/pics/", "a.bmp", "/pics/a.bmp"},
      {"/pics", "a.bmp", "/pics/a.bmp"},
      {"", "a.bmp", "a.bmp"},
      {"/", "a.bmp", "/a.bmp"},
      {"rel", "sub/a.bmp", "rel/sub/a.bmp"},
      {"C:\\pics\\", "a.bmp", "C:\\pics\\/a.bmp"},  // a backslash is a name character here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(EntryPath(c.folder, c.entry), c.path);
  }
  EXPECT_EQ(CountText(0), "   Selected images: 0");
  EXPECT_FALSE(FolderActionsEnabled(""));
  EXPECT_TRUE(FolderActionsEnabled(" "));
}

TEST(SelectionState, PathAndPreviewMarkFollowSelectionLoadAndMakeImage) {
  TSelectionState s;
  EXPECT_FALSE(s.CanUseFile());
  EXPECT_FALSE(s.CanRotate());

  EXPECT_TRUE(s.OnSelect("/pics/a.bmp"));
  s.OnPreviewLoaded(true);
  EXPECT_TRUE(s.CanUseFile());
  EXPECT_TRUE(s.CanRotate());

  // After "Make image" nothing acts on the file until a new selection, though the preview is kept.
  s.OnMakeImage();
  EXPECT_EQ(s.selectedFilePath, "");
  EXPECT_FALSE(s.CanUseFile());
  EXPECT_FALSE(s.CanRotate());

  // A failed load keeps the new path (Delete still works) but the old picture must not be saved.
  EXPECT_TRUE(s.OnSelect("/pics/broken.bmp"));
  s.OnPreviewLoaded(false);
  EXPECT_EQ(s.selectedFilePath, "/pics/broken.bmp");
  EXPECT_TRUE(s.CanUseFile());
  EXPECT_FALSE(s.CanRotate());

  EXPECT_FALSE(s.OnSelect(""));
  EXPECT_FALSE(s.CanUseFile());
}
