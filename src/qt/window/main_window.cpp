#include "qt/window/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QStyleFactory>
#include <algorithm>
#include <iterator>
#include <vector>
#include <optional>
#include <type_traits>

#include "store/program_folder.h"
#include "store/settings.h"
#include "qt/window/app.h"
#include "qt/window/color_combo.h"
#include "qt/window/dialogs.h"
#include "qt/window/drop_box.h"
#include "qt/window/update_check.h"
#include "update/updater.h"
#include "qt/window/picture_view.h"

TEnableFlags EnablingRules(const TEnableState& s) {
  TEnableFlags f{};
  f.backgroundColorCombo = s.colorChecked;
  f.backgroundPictureButton = s.graphicChecked;
  f.backgroundPictureEdit = f.backgroundPictureButton;
  f.titleRadio = f.filenameRadio = s.titleImages;
  f.raisedRadio = s.frameImages;
  f.loweredRadio = f.plainRadio = f.raisedRadio;
  f.frameColorCombo = s.plainChecked;
  f.dropBoxButton = !s.folderTextEmpty;
  f.openFolderButton = f.dropBoxButton;
  return f;
}

namespace {

// The desktop's look, kept so that the skin can be switched off again.
struct PlatformLook {
  QString style;
  QPalette palette;
};

const PlatformLook& DesktopLook() {
  static const PlatformLook look{QApplication::style()->name(), QApplication::palette()};
  return look;
}

// The skin's palette: cool grey-blue faces with a deep blue selection.
QPalette SkinPalette() {
  QPalette p(QColor(0xDD, 0xE4, 0xEE), QColor(0xE9, 0xEE, 0xF4));
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::AlternateBase, QColor(0xF2, 0xF5, 0xF9));
  p.setColor(QPalette::Text, Qt::black);
  p.setColor(QPalette::WindowText, Qt::black);
  p.setColor(QPalette::ButtonText, Qt::black);
  p.setColor(QPalette::Highlight, QColor(0x2F, 0x5F, 0x98));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xE1));
  p.setColor(QPalette::ToolTipText, Qt::black);
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x8A, 0x92, 0x9E));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x8A, 0x92, 0x9E));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x8A, 0x92, 0x9E));
  return p;
}

QFont SansFont(int pixels) {
  QFont f(QStringLiteral("MS Sans Serif"));
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(pixels);
  return f;
}

// Creates the control a member holds, of the member's own type, and stores it in the member.
template <auto Member>
QWidget* Create(MainWindow& window, QWidget* parent) {
  using Control = std::remove_pointer_t<std::remove_reference_t<decltype(window.*Member)>>;
  auto* control = new Control(parent);
  window.*Member = control;
  return control;
}
template <auto Member>
constexpr QWidget* (*C)(MainWindow&, QWidget*) = &Create<Member>;
using W = MainWindow;

// One row per control, parents before their children.
struct TControlRow {
  QWidget* (*create)(MainWindow&, QWidget* parent);
  const char* name;     // the layout's name: the objectName tests and automation find
  const char* parent;   // layout name of the group or panel it sits in; null for the client area
  const char* caption;  // text of a button, box or label, title of a group; null for none
  const char* hint;     // status tip, shown in status panel 1 (tooltips are not shown); null for none
  QRect place;          // left, top, width, height inside the parent
};

// The arrow glyphs come from Unicode: the symbol fonts they were drawn with are not on Linux.
const TControlRow kControls[] = {
    {C<&W::filesGroup>, "GroupBox1", nullptr, "  Bitmap files  ", nullptr, {8, 2, 633, 178}},
    {C<&W::fileList>, "SelList", "GroupBox1", nullptr, "Bitmap files - check to use in compilation",
     {10, 18, 240, 152}},
    {C<&W::moveUpButton>, "Button14", "GroupBox1", "\u2191", "Move file up", {256, 18, 25, 25}},
    {C<&W::moveDownButton>, "Button15", "GroupBox1", "\u2193", "Move file down", {256, 46, 25, 25}},
    {C<&W::invertChecksButton>, "Button22", "GroupBox1", "<>", "Reverse checked/unchecked items", {256, 84, 25, 25}},
    {C<&W::removeUncheckedButton>, "Button21", "GroupBox1", "X", "Remove unchecked items from the list",
     {256, 112, 25, 25}},
    {C<&W::listAllButton>, "Button3", "GroupBox1", "List all", "List all bitmaps in the folder", {290, 18, 80, 25}},
    {C<&W::checkAllBox>, "CheckBox1", "GroupBox1", "Check/uncheck", "Check/uncheck all items", {378, 22, 108, 17}},
    {C<&W::allPicturesCheckBox>, "AllPicsBx", "GroupBox1", "All picture types",
     "List JPEG, PNG, GIF, WebP and TIFF pictures too", {378, 40, 110, 17}},
    {C<&W::titleEdit>, "Edit2", "GroupBox1", nullptr, "Enter a title and press return or click Add title",
     {290, 60, 188, 21}},
    {C<&W::addTitleButton>, "Button7", "GroupBox1", "Add title", "Add a title to currently selected image file",
     {290, 86, 88, 25}},
    {C<&W::deleteFileButton>, "Button16", "GroupBox1", "Delete", "Delete from folder - to remove from list use DEL key",
     {390, 86, 88, 25}},
    // Below the title buttons: the row between them and "Rotate" is free.
    {C<&W::fullSizePhotosCheckBox>, "FullSizeBx", "GroupBox1", "Decode photographs at full size",
     "Exact cells from full-size JPEG photographs (slower); off, each is decoded at a reduced scale its cell allows",
     {290, 120, 196, 17}},
    {C<&W::rotateButton>, "Button8", "GroupBox1", "Rotate", "Rotate selected bitmap", {290, 145, 88, 25}},
    {C<&W::saveRotatedButton>, "Button9", "GroupBox1", "Save", "Save selected bitmap after rotation",
     {390, 145, 88, 25}},
    {C<&W::filePreviewPanel>, "Panel1", "GroupBox1", nullptr, nullptr, {490, 24, 132, 130}},
    {C<&W::filePreview>, "Image2", "Panel1", nullptr, "Double click to open with associated graphics application",
     {1, 1, 130, 128}},

    {C<&W::folderGroup>, "GroupBox2", nullptr, "  Bitmap folder  ", nullptr, {8, 184, 400, 80}},
    {C<&W::folderEdit>, "Edit1", "GroupBox2", nullptr, "Bitmap folder", {10, 20, 380, 21}},
    {C<&W::selectFolderButton>, "Button1", "GroupBox2", "Select folder", "Select folder holding/to hold bitmaps",
     {10, 47, 82, 25}},
    {C<&W::openFolderButton>, "Button2", "GroupBox2", "Open folder", "Open bitmap folder", {96, 47, 76, 25}},
    {C<&W::saveSpecButton>, "Button19", "GroupBox2", "Save spec", "Save current image specification",
     {176, 47, 70, 25}},
    {C<&W::loadSpecButton>, "Button20", "GroupBox2", "Load spec", "Load a saved image specification",
     {250, 47, 70, 25}},
    {C<&W::dropBoxButton>, "Button12", "GroupBox2", "Drop box", "Open drop box to accept files from Explorer",
     {324, 47, 66, 25}},

    {C<&W::outputGroup>, "GroupBox3", nullptr, "Output image", nullptr, {8, 266, 400, 228}},
    {C<&W::framingGroup>, "GroupBox4", "GroupBox3", "Image framing", nullptr, {8, 16, 118, 122}},
    {C<&W::frameImagesCheckBox>, "ImgFramBx", "GroupBox4", "Frame images", "Apply a frame to each image",
     {8, 18, 104, 17}},
    {C<&W::raisedRadio>, "FrameRaise", "GroupBox4", "Raised", "3d raised frame", {18, 37, 90, 17}},
    {C<&W::loweredRadio>, "FrameLow", "GroupBox4", "Lowered", "3d frame lowered", {18, 55, 90, 17}},
    {C<&W::plainRadio>, "FramePlain", "GroupBox4", "Plain", "Plain frame", {18, 73, 90, 17}},
    {C<&W::frameColorCombo>, "FramColor", "GroupBox4", nullptr, "Plain frame color", {8, 94, 102, 22}},
    {C<&W::sharpenCheckBox>, "sharpbx", "GroupBox3", "Sharpen images", "Sharpening maybe useful for very small images",
     {134, 20, 160, 17}},
    {C<&W::numberCheckBox>, "numBx", "GroupBox3", "Number images", "Number each image", {134, 38, 160, 17}},
    {C<&W::resampleCheckBox>, "resampbx", "GroupBox3", "Use resampling (slower)",
     "Resampling will create a better output", {134, 56, 160, 17}},
    {C<&W::titleImagesCheckBox>, "AddBx", "GroupBox3", "Title images",
     "Add either title or filename title to each image", {134, 74, 160, 17}},
    {C<&W::titleRadio>, "titbtn", "GroupBox3", "Title", "Use title if it has been added", {150, 92, 56, 17}},
    {C<&W::filenameRadio>, "filbtn", "GroupBox3", "Filename", "Use bitmap filename", {210, 92, 80, 17}},
    {C<&W::frameSheetCheckBox>, "FramBx", "GroupBox3", "Frame composite image", "Apply a frame around the composite",
     {134, 112, 160, 17}},
    {C<&W::columnsLabel>, "Label1", "GroupBox3", "Columns", nullptr, {302, 18, 80, 14}},
    {C<&W::columnsSpin>, "ColSpin", "GroupBox3", nullptr, "Number of columns, 0 = all images in 1 row",
     {302, 34, 86, 22}},
    {C<&W::sizeLabel>, "Label2", "GroupBox3", "Images size", nullptr, {302, 64, 80, 14}},
    {C<&W::sizeSpin>, "sizespin", "GroupBox3", nullptr, "Maximum image dimension", {302, 80, 86, 22}},
    {C<&W::pageSetupButton>, "Button24", "GroupBox3", "Page setup",
     "Paper, margins and resolution of printed and PDF pages", {302, 110, 86, 25}},
    {C<&W::backgroundGroup>, "GroupBox5", "GroupBox3", " Background ", nullptr, {8, 142, 384, 50}},
    {C<&W::backgroundColorCombo>, "ColorBx", "GroupBox5", nullptr, "Select background color", {8, 20, 110, 22}},
    {C<&W::colorBackgroundRadio>, "ColBtn", "GroupBox5", "Color", nullptr, {124, 15, 62, 17}},
    {C<&W::pictureBackgroundRadio>, "BitBtn", "GroupBox5", "Graphic", nullptr, {124, 31, 62, 17}},
    {C<&W::backgroundPictureButton>, "Button17", "GroupBox5", "?", "Select bitmap to use as background",
     {190, 20, 22, 22}},
    {C<&W::backgroundPictureEdit>, "Edit3", "GroupBox5", nullptr, "Background bitmap", {216, 20, 160, 21}},
    {C<&W::makeImageButton>, "Button4", "GroupBox3", "Make image", nullptr, {8, 197, 76, 25}},
    {C<&W::showButton>, "Button5", "GroupBox3", "Show", "Show in associated graphics application", {88, 197, 50, 25}},
    {C<&W::copyButton>, "Button6", "GroupBox3", "Copy", "Copy to clipboard", {142, 197, 50, 25}},
    {C<&W::saveSheetButton>, "Button10", "GroupBox3", "Save", "Save as a bitmap, jpeg or PNG", {196, 197, 50, 25}},
    {C<&W::emailButton>, "Button11", "GroupBox3", "Email", "Send to email client", {250, 197, 50, 25}},
    {C<&W::emailPngCheckBox>, "mailpng", "GroupBox3", nullptr, "Email as a PNG if checked, else JPEG",
     {304, 201, 16, 17}},
    {C<&W::setFontButton>, "Button13", "GroupBox3", "Set font", "Font used in annotating cell images",
     {324, 197, 68, 25}},

    {C<&W::sheetPreviewPanel>, "Panel2", nullptr, nullptr, nullptr, {419, 190, 220, 220}},
    {C<&W::sheetPreview>, "Image1", "Panel2", nullptr, "Double click to open with associated graphics application",
     {4, 4, 212, 212}},
    {C<&W::transparencyButton>, "Button23", nullptr, "Transparency", "Save PNG and GIF with transparent background",
     {419, 418, 92, 25}},
    {C<&W::useSkinCheckBox>, "useskin", nullptr, "Use skin", "Use built in skin", {523, 422, 100, 17}},
    {C<&W::updateCheckBox>, "chkbx", nullptr, nullptr, "Check for updates on opening Zemplo", {419, 456, 16, 17}},
    {C<&W::versionButton>, "Button18", nullptr, "Version", "Check for available updates now", {437, 452, 74, 25}},
    {C<&W::logoLabel>, "logo", nullptr, "Zemplo", nullptr, {521, 446, 118, 36}},
};

// Status bar panels: the count, the hint line, the sheet size. The widths are the layout's; a panel
// grows past its width where the font in use needs more room for its text.
struct TPanelRow {
  const char* text;
  int width;
  const char* spoken;  // accessible name; the description follows the text shown
};
const TPanelRow kPanels[3] = {
    {"   Selected images:", 120, "Selected images"}, {"", 300, "Hint"}, {"  Image size:", 50, "Image size"}};
// The count panel starts wide enough for this many checked images, so that it seldom grows; every
// pixel it takes is taken from the sheet size panel, which gets what the others leave.
constexpr int kCountRoom = 99;

// Names a screen reader speaks where the caption or hint would not do: boxes named by what they
// hold, and controls whose caption another control shares, named by what each acts on.
struct TSpokenRow {
  const char* name;    // layout name
  const char* spoken;  // accessible name
};
const TSpokenRow kSpokenNames[] = {
    {"Edit2", "Title"},
    {"Edit3", "Background picture"},
    {"Button9", "Save rotated bitmap"},
    {"Button10", "Save image"},
    {"titbtn", "Use title"},
    {"filbtn", "Use filename"},
    {"Image2", "Selected image preview"},
    {"Image1", "Sheet preview"},
    // A colour box is named by what it chooses; the colour it shows is its value.
    {"FramColor", "Frame color"},
    {"ColorBx", "Background color"},
};

// Labels and the boxes they name: the box is spoken with the label's caption, and the label's
// shortcut, if it ever gets one, moves the focus to the box.
struct TBuddyRow {
  const char* label;
  const char* box;
};
const TBuddyRow kBuddies[] = {{"Label1", "ColSpin"}, {"Label2", "sizespin"}};

// Descriptions for controls that have no hint; hints stay as the layout gives them.
const TSpokenRow kDescriptions[] = {
    {"ColBtn", "Fill the background with the selected color"},
    {"BitBtn", "Tile the background with the background picture"},
    {"Button4", "Compile the checked images into one picture"},
};

const char* Lookup(const TSpokenRow* rows, size_t count, const char* name) {
  for (size_t i = 0; i < count; ++i)
    if (qstrcmp(rows[i].name, name) == 0) return rows[i].spoken;
  return nullptr;
}

// Whether a caption says something when read out; "<>", "X", "?" and the arrows do not.
bool IsWords(const QString& caption) {
  int letters = 0;
  for (QChar c : caption)
    if (c.isLetter()) ++letters;
  return letters >= 2;
}

// The accessible name of a row's control: its own spoken name, else the label that names it, else
// its caption when the caption is words, else its hint.
QString SpokenName(const TControlRow& row) {
  if (const char* spoken = Lookup(kSpokenNames, std::size(kSpokenNames), row.name)) return QString::fromUtf8(spoken);
  for (const TBuddyRow& b : kBuddies) {
    if (qstrcmp(b.box, row.name) != 0) continue;
    for (const TControlRow& label : kControls)
      if (qstrcmp(label.name, b.label) == 0) return QString::fromUtf8(label.caption).trimmed();
  }
  if (row.caption && IsWords(QString::fromUtf8(row.caption))) return QString::fromUtf8(row.caption).trimmed();
  if (row.hint) return QString::fromUtf8(row.hint);
  return QString();
}

// Builds a row's control: layout name, caption, hint, accessible name and description, and place.
// Panels (plain frames) are lowered.
QWidget* Build(MainWindow& window, const TControlRow& row, QWidget* parent) {
  QWidget* w = row.create(window, parent);
  w->setObjectName(QString::fromLatin1(row.name));
  if (row.caption) {
    const QString caption = QString::fromUtf8(row.caption);
    if (auto* button = qobject_cast<QAbstractButton*>(w)) button->setText(caption);
    else if (auto* label = qobject_cast<QLabel*>(w)) label->setText(caption);
    else if (auto* group = qobject_cast<QGroupBox*>(w)) group->setTitle(caption);
  }
  if (row.hint) w->setStatusTip(QString::fromUtf8(row.hint));
  w->setAccessibleName(SpokenName(row));
  // A preview's description is the size of its picture, which it keeps up to date itself.
  if (!qobject_cast<TPictureView*>(w)) {
    if (row.hint) w->setAccessibleDescription(QString::fromUtf8(row.hint));
    else if (const char* d = Lookup(kDescriptions, std::size(kDescriptions), row.name))
      w->setAccessibleDescription(QString::fromUtf8(d));
  }
  if (w->metaObject() == &QFrame::staticMetaObject) {
    auto* panel = static_cast<QFrame*>(w);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setLineWidth(1);
  }
  w->setGeometry(row.place);
  return w;
}

// The width a status panel needs to show text whole, in the font it draws with.
int PanelWidthFor(const QLabel* panel, const QString& text) {
  QLabel probe(text);
  probe.setFont(panel->font());
  probe.setFrameStyle(panel->frameStyle());
  return probe.sizeHint().width();
}

}  // namespace

void ApplySkin(bool on) {
  const PlatformLook& desktop = DesktopLook();
  if (on) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(SkinPalette());
  } else {
    QApplication::setStyle(QStyleFactory::create(desktop.style));
    QApplication::setPalette(desktop.palette);
  }
}

MainWindow::MainWindow(const std::string& programFolder)
    : QMainWindow(nullptr),
      program_folder_(programFolder.empty() ? ::ProgramFolder(ExecutablePath()) : programFolder) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Zemplo- compile your images into a single file"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(SansFont(11));
  sheet_font_.Name = "MS Sans Serif";
  sheet_font_.Height = -11;
  sheet_font_.Color = clWhite;
  CreateControls();
  setFixedSize(649, 516);
  ConnectHandlers();
  ApplyEnablingRules();
  FormCreate();
}

MainWindow::~MainWindow() = default;

void MainWindow::CreateControls() {
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("client"));
  setCentralWidget(client);

  QHash<QString, QWidget*> byName;
  QWidget* previous = nullptr;
  for (const TControlRow& row : kControls) {
    QWidget* parent = row.parent ? byName.value(QString::fromLatin1(row.parent)) : client;
    QWidget* w = Build(*this, row, parent);
    byName.insert(QString::fromLatin1(row.name), w);
    // Tab follows the table, which lists the controls group by group in reading order.
    if (w->focusPolicy() & Qt::TabFocus) {
      if (previous) setTabOrder(previous, w);
      previous = w;
    }
  }
  for (const TBuddyRow& b : kBuddies)
    static_cast<QLabel*>(byName.value(QString::fromLatin1(b.label)))->setBuddy(byName.value(QString::fromLatin1(b.box)));

  // Initial states the layout gives; the enabling rules settle the rest once the handlers are connected.
  fileList->setSelectionMode(QAbstractItemView::SingleSelection);
  fileList->setUniformItemSizes(true);
  filePreview->SetCenter(true);
  filePreview->SetProportional(true);
  filePreview->SetStretch(true);
  raisedRadio->setChecked(true);
  frameColorCombo->SetValue(clBlack);
  numberCheckBox->setChecked(true);
  resampleCheckBox->setChecked(true);
  // Side by side in one group with nothing between them, yet they must not both be checked.
  auto* captionChoice = new QButtonGroup(this);
  captionChoice->setExclusive(true);
  captionChoice->addButton(titleRadio);
  captionChoice->addButton(filenameRadio);
  columnsSpin->setRange(0, 20);
  columnsSpin->setValue(3);
  sizeSpin->setRange(60, 800);
  sizeSpin->setSingleStep(20);
  sizeSpin->setValue(200);
  backgroundColorCombo->SetValue(clWhite);
  colorBackgroundRadio->setChecked(true);
  useSkinCheckBox->setChecked(true);

  sheetPreviewPanel->setFont(SansFont(11));
  QPalette panelPalette = sheetPreviewPanel->palette();
  panelPalette.setColor(QPalette::WindowText, Qt::white);
  sheetPreviewPanel->setPalette(panelPalette);
  sheetPreview->SetProportional(true);
  QFont logoFont = SansFont(26);
  logoFont.setBold(true);
  logoFont.setItalic(true);
  logoLabel->setFont(logoFont);
  logoLabel->setAlignment(Qt::AlignCenter);
  logoLabel->setAttribute(Qt::WA_TranslucentBackground);

  auto* bar = new QStatusBar(this);
  bar->setObjectName(QStringLiteral("statbar"));
  bar->setSizeGripEnabled(false);
  setStatusBar(bar);
  for (int i = 0; i < 3; ++i) {
    panels_[i] = new QLabel(QString::fromLatin1(kPanels[i].text), bar);
    panels_[i]->setObjectName(QStringLiteral("statbarPanel%1").arg(i));
    panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panels_[i]->setAccessibleName(QString::fromLatin1(kPanels[i].spoken));
    panels_[i]->setAccessibleDescription(panels_[i]->text());
    if (i < 2) {
      panels_[i]->setFixedWidth(kPanels[i].width);
      bar->addPermanentWidget(panels_[i]);
    } else {
      // The last panel runs on to the window's edge.
      panels_[i]->setMinimumWidth(kPanels[i].width);
      bar->addPermanentWidget(panels_[i], 1);
    }
  }
  FitPanel(0, QString::fromStdString(CountText(kCountRoom)));
  for (const QWidget* w : findChildren<QWidget*>())
    if (!w->statusTip().isEmpty()) FitPanel(1, w->statusTip());
}

// Widens status panel 0 or 1 to show text whole; a panel never gets narrower than it is.
void MainWindow::FitPanel(int index, const QString& text) {
  QLabel* panel = panels_[index];
  const int needed = PanelWidthFor(panel, text);
  if (needed > panel->maximumWidth()) panel->setFixedWidth(needed);
}

void MainWindow::ShowInPanel(int index, const QString& text) {
  if (index < 2) FitPanel(index, text);
  panels_[index]->setText(text);
  panels_[index]->setAccessibleDescription(text.trimmed());
}

void MainWindow::ConnectHandlers() {
  auto on = [this](auto* sender, auto signal, auto handler) {
    connect(sender, signal, this, Guarded(this, [this, handler] { (this->*handler)(); }));
  };
  // Enabling rules follow every change of the controls they read.
  QAbstractButton* const ruleInputs[] = {colorBackgroundRadio, pictureBackgroundRadio, titleImagesCheckBox,
                                         frameImagesCheckBox,  raisedRadio,            loweredRadio,
                                         plainRadio};
  for (QAbstractButton* b : ruleInputs) on(b, &QAbstractButton::toggled, &MainWindow::ApplyEnablingRules);
  // A set of radio buttons is one Tab stop, and the stop is the checked one (the first while none
  // is), also when the settings or a .spec file checked it; the arrow keys move within the set.
  const std::vector<QRadioButton*> radioSets[] = {{raisedRadio, loweredRadio, plainRadio},
                                                  {titleRadio, filenameRadio},
                                                  {colorBackgroundRadio, pictureBackgroundRadio}};
  for (const std::vector<QRadioButton*>& set : radioSets) {
    auto fixStop = [set] {
      auto checked = std::find_if(set.begin(), set.end(), [](QRadioButton* r) { return r->isChecked(); });
      QRadioButton* stop = checked == set.end() ? set.front() : *checked;
      for (QRadioButton* r : set) r->setFocusPolicy(r == stop ? Qt::StrongFocus : Qt::ClickFocus);
    };
    fixStop();
    for (QRadioButton* r : set) connect(r, &QAbstractButton::toggled, this, fixStop);
  }
  on(folderEdit, &QLineEdit::textChanged, &MainWindow::ApplyEnablingRules);

  on(sheetPreview, &TPictureView::pictureChanged, &MainWindow::ShowImageSize);
  on(setFontButton, &QPushButton::clicked, &MainWindow::chooseSheetFont);
  on(makeImageButton, &QPushButton::clicked, &MainWindow::makeImage);
  on(saveSheetButton, &QPushButton::clicked, &MainWindow::saveSheet);
  // A toggle, so that its state shows, on screen and to a screen reader.
  transparencyButton->setCheckable(true);
  on(transparencyButton, &QPushButton::clicked, &MainWindow::toggleTransparency);
  on(backgroundPictureButton, &QPushButton::clicked, &MainWindow::chooseBackgroundPicture);
  on(useSkinCheckBox, &QCheckBox::toggled, &MainWindow::switchSkin);
  on(copyButton, &QPushButton::clicked, &MainWindow::copySheet);
  on(showButton, &QPushButton::clicked, &MainWindow::showSheet);
  on(sheetPreview, &TPictureView::doubleClicked, &MainWindow::showSheet);
  on(emailButton, &QPushButton::clicked, &MainWindow::emailSheet);
  on(versionButton, &QPushButton::clicked, &MainWindow::checkForUpdates);
  on(dropBoxButton, &QPushButton::clicked, &MainWindow::toggleDropBox);

  on(selectFolderButton, &QPushButton::clicked, &MainWindow::selectFolder);
  on(openFolderButton, &QPushButton::clicked, &MainWindow::openFolder);
  on(listAllButton, &QPushButton::clicked, &MainWindow::listAll);
  on(checkAllBox, &QCheckBox::toggled, &MainWindow::checkAll);
  on(invertChecksButton, &QPushButton::clicked, &MainWindow::invertChecks);
  on(removeUncheckedButton, &QPushButton::clicked, &MainWindow::removeUnchecked);
  on(moveUpButton, &QPushButton::clicked, &MainWindow::moveUp);
  on(moveDownButton, &QPushButton::clicked, &MainWindow::moveDown);
  on(deleteFileButton, &QPushButton::clicked, &MainWindow::deleteSelectedFile);
  on(rotateButton, &QPushButton::clicked, &MainWindow::rotateSelected);
  on(saveRotatedButton, &QPushButton::clicked, &MainWindow::saveRotated);
  on(saveSpecButton, &QPushButton::clicked, &MainWindow::saveSpec);
  on(loadSpecButton, &QPushButton::clicked, &MainWindow::loadSpec);
  on(filePreview, &TPictureView::doubleClicked, &MainWindow::openSelectedFile);
  on(addTitleButton, &QPushButton::clicked, &MainWindow::addTitle);
  on(titleEdit, &QLineEdit::returnPressed, &MainWindow::addTitle);

  // A selection by mouse or keyboard; a click on the entry already selected counts as well.
  connect(fileList, &QListWidget::itemSelectionChanged, this, Guarded(this, [this] {
            if (updating_list_) return;
            QList<QListWidgetItem*> selected = fileList->selectedItems();
            list_.Select(selected.isEmpty() ? TImageList::kNone : fileList->row(selected.first()));
            selection_changed_by_press_ = true;
            selectEntry();
          }));
  connect(fileList, &QListWidget::itemClicked, this, Guarded(this, [this] {
            if (updating_list_ || selection_changed_by_press_) return;
            selectEntry();
          }));
  connect(fileList, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (updating_list_) return;
    list_.SetChecked(fileList->row(item), item->checkState() == Qt::Checked);
    RunGuarded(this, [this] { checkClicked(); });
  });
  fileList->installEventFilter(this);
  fileList->viewport()->installEventFilter(this);
  CreatePrintActions();
}

void MainWindow::FormCreate() {
  // The preview's size report is already hooked to its picture (ConnectHandlers), and hints reach
  // status panel 1 through the window's status-tip events (event()).
  LoadSettings();
  ApplySkin(useSkinCheckBox->isChecked());
  const QString version = QString::fromStdString(GetFileVersionText("", false));
  versionButton->setText(QStringLiteral("v ") + version);
  versionButton->setAccessibleName(QStringLiteral("Version ") + version);
  update_checker_ = new TUpdateChecker(this, UpdateAddress(SettingsPath(program_folder_)), program_folder_);
  title_file_ = std::make_unique<TTitleFile>(TitlePath(program_folder_));
}

void MainWindow::LoadSettings() { ApplySettings(ReadSettingsFile(SettingsPath(program_folder_))); }

void MainWindow::SaveSettings() { WriteSettingsFile(SettingsPath(program_folder_), CurrentSettings()); }

void MainWindow::CheckForUpdateAtStart() { update_checker_->StartAfterPause(2000); }

bool MainWindow::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::StatusTip:
      ShowInPanel(1, static_cast<QStatusTipEvent*>(e)->tip());
      return true;
    case QEvent::WindowActivate:
      if (first_activation_ && updateCheckBox->isChecked()) {
        first_activation_ = false;
        RunGuarded(this, [this] { CheckForUpdateAtStart(); });
      }
      break;
    default:
      break;
  }
  return QMainWindow::event(e);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
  if (watched == fileList->viewport() && e->type() == QEvent::MouseButtonPress) {
    selection_changed_by_press_ = false;
  } else if (watched == fileList && e->type() == QEvent::KeyPress) {
    int key = static_cast<QKeyEvent*>(e)->key();
    RunGuarded(this, [this, key] { listKeyDown(key); });
  }
  return QMainWindow::eventFilter(watched, e);
}

// A close asked for while a sheet job runs does not reach this: the job cancels its work and closes
// the window once the work has stopped (sheet_job.h).
void MainWindow::closeEvent(QCloseEvent* e) {
  try {
    SaveSettings();
  } catch (const std::exception& ex) {
    // The window stays open with the title file; closing again tries again.
    ShowErrorBox(this, QString::fromUtf8(ex.what()));
    e->ignore();
    return;
  }
  title_file_.reset();
  e->accept();
}

void MainWindow::ApplyEnablingRules() {
  TEnableState s;
  s.colorChecked = colorBackgroundRadio->isChecked();
  s.graphicChecked = pictureBackgroundRadio->isChecked();
  s.titleImages = titleImagesCheckBox->isChecked();
  s.frameImages = frameImagesCheckBox->isChecked();
  s.plainChecked = plainRadio->isChecked();
  s.folderTextEmpty = folderEdit->text().isEmpty();
  TEnableFlags f = EnablingRules(s);
  backgroundColorCombo->setEnabled(f.backgroundColorCombo);
  backgroundPictureButton->setEnabled(f.backgroundPictureButton);
  backgroundPictureEdit->setEnabled(f.backgroundPictureEdit);
  titleRadio->setEnabled(f.titleRadio);
  filenameRadio->setEnabled(f.filenameRadio);
  raisedRadio->setEnabled(f.raisedRadio);
  loweredRadio->setEnabled(f.loweredRadio);
  plainRadio->setEnabled(f.plainRadio);
  frameColorCombo->setEnabled(f.frameColorCombo);
  dropBoxButton->setEnabled(f.dropBoxButton);
  openFolderButton->setEnabled(f.openFolderButton);
}

void MainWindow::ShowImageSize() {
  if (sheetPreview->HasPicture()) {
    ShowInPanel(2, QStringLiteral("  Image size: %1 x %2 pixels")
                       .arg(sheetPreview->Picture().Width())
                       .arg(sheetPreview->Picture().Height()));
  }
  sheetPreview->repaint();
}

void MainWindow::chooseSheetFont() {
  TFont font = sheet_font_;
  if (!Dialogs().ChooseFont(this, font)) return;
  sheet_font_ = font;
  sheetPreviewPanel->setFont(QFontFromTFont(font));
  TColor rgb = ColorToRGB(font.Color);
  QPalette p = sheetPreviewPanel->palette();
  p.setColor(QPalette::WindowText, QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb)));
  sheetPreviewPanel->setPalette(p);
}

void MainWindow::chooseBackgroundPicture() {
  TFileDialogSpec dialog;
  dialog.title = QStringLiteral("Select image");
  dialog.filters = {QStringLiteral("Bitmaps (*.bmp)"), QStringLiteral("GIFImage (*.gif)"),
                    QStringLiteral("JPEG (*.jpg)"), QStringLiteral("All (*.bmp *.gif *.jpg)")};
  dialog.defaultSuffix = QStringLiteral("bmp");
  dialog.fileName = backgroundPictureEdit->text();
  if (std::optional<QString> name = Dialogs().OpenFile(this, dialog)) backgroundPictureEdit->setText(*name);
}

void MainWindow::switchSkin() { ApplySkin(useSkinCheckBox->isChecked()); }
