// A drop as the drop box handles it: messages, the lamp, the conversion and the new entry.
#include <gtest/gtest.h>

#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <filesystem>

#include "core/picture.h"
#include "list/dropped_file.h"
#include "support/test_support.h"
#include "ui/drop_handler.h"
#include "ui/fake_dialogs.h"
#include "ui/lamp.h"

TEST(DropHandler, LocalFilesOnly) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/p/a b.jpg"), QUrl("https://example.org/x.jpg"), QUrl::fromLocalFile("/q/c.JPG")});
  EXPECT_EQ(DroppedLocalFiles(&data), (std::vector<std::string>{"/p/a b.jpg", "/q/c.JPG"}));
  QMimeData text;
  text.setText("/p/a.jpg");
  EXPECT_TRUE(DroppedLocalFiles(&text).empty());
  EXPECT_TRUE(DroppedLocalFiles(nullptr).empty());
}

TEST(DropHandler, MessagesLampEntryAndFailures) {
  TempDir in, out;
  FakeDialogs dialogs;
  QWidget window;
  TLamp lamp(&window);
  std::string folder;
  std::vector<std::string> entries;
  TDropTarget target{[&] { return folder; }, [&](const std::string& e) { entries.push_back(e); }};
  WriteTestJpeg(in.file("holiday.JPG"), 300, 200, false);
  std::string good = Slurp(in.file("holiday.JPG"));
  Spit(in.file("cut.jpg"), good.substr(0, good.size() / 3));

  RunDrop(&window, &lamp, target, {in.file("holiday.JPG")}, 100);
  EXPECT_EQ(dialogs.messages, QStringList{"Set the folder to save the bitmap to!"});
  EXPECT_TRUE(lamp.IsOn());

  folder = out.path();
  RunDrop(&window, &lamp, target, {in.file("holiday.JPG"), in.file("cut.jpg")}, 100);
  EXPECT_EQ(dialogs.messages.last(), "Drop only one image file at a time!");
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));

  RunDrop(&window, &lamp, target, {in.file("photo.jpeg")}, 100);
  RunDrop(&window, &lamp, target, {in.path()}, 100);  // a folder
  EXPECT_EQ(dialogs.messages.size(), 2);
  EXPECT_TRUE(dialogs.errors.isEmpty());
  EXPECT_TRUE(entries.empty());

  RunDrop(&window, &lamp, target, {in.file("holiday.JPG")}, 100);
  EXPECT_EQ(entries, std::vector<std::string>{"holiday.bmp"});
  EXPECT_TRUE(lamp.IsOn());
  EXPECT_EQ(LoadPictureBitmap(out.file("holiday.bmp")).Width(), 100);

  RunDrop(&window, &lamp, target, {in.file("cut.jpg")}, 100);
  ASSERT_EQ(dialogs.errors.size(), 1);
  EXPECT_TRUE(dialogs.errors[0].startsWith("JPEG error #")) << dialogs.errors[0].toStdString();
  EXPECT_FALSE(lamp.IsOn());  // left red after a failure
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(out.file("cut.bmp")));

  // The next good drop lights it again; the same file twice gives two entries.
  RunDrop(&window, &lamp, target, {in.file("holiday.JPG")}, 100);
  EXPECT_TRUE(lamp.IsOn());
  EXPECT_EQ(entries, (std::vector<std::string>{"holiday.bmp", "holiday.bmp"}));
}
