// The window's commands beyond the buttons: keys, the commands menu (on
// the banner's and the status bar's context menu), zoom, the pictures of
// the folder, drag and drop, the screen the window starts on, and what the
// window remembers between runs.
#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <algorithm>

#include "app/Unit1.h"
#include "imaging/buffer/lmsettings.h"
#include "imaging/io/lmformats.h"
#include "imaging/io/lumoraio.h"
#include "imaging/proc/lumoraproc.h"
#include "imaging/view/lmzoom.h"
#include "platform/ui/lmmessages.h"

namespace {
// Caps the recent list in both directions: RememberFile trims to it after adding a file, and
// RestoreSettings stops reading at it, so an overlong stored list is cut as well.
constexpr int kMaxRecent = 10;
// The settings file: Quillon/quillon.conf in the user's config folder.
const char* const kOrganization = "Quillon";
const char* const kApplication = "quillon";

QString Q(const std::string& s) { return QString::fromStdString(s); }

// "*.jpg *.jpeg" for a registry row.
QString Patterns(const TLMFileFormatInfo& f) {
  // Empty parts are dropped and case is folded, so "JPG;jpeg;" becomes "*.jpg *.jpeg". A row
  // without extensions gives an empty string, which PictureFilter uses to skip it.
  QStringList out;
  for (const QString& e : Q(f.Extensions).split(';', Qt::SkipEmptyParts)) out << "*." + e.toLower();
  return out.join(' ');
}

// "All pictures" first, then one entry per format the registry reads (or
// writes), then every file.
std::string PictureFilter(bool writing) {
  QStringList all, each;
  for (const TLMFileFormatInfo& f : LMFileFormats()) {
    // The flag alone is not enough: a format is offered only if the function that does the work is
    // registered too.
    bool can = writing ? (f.CanWrite && f.WriteFunction) : (f.CanRead && f.ReadFunction);
    QString p = Patterns(f);
    if (!can || p.isEmpty()) continue;
    all << p;
    each << Q(f.FullName) + " (" + p + ")";
  }
  QStringList entries;
  entries << "All pictures (" + all.join(' ') + ")";
  entries << each;
  entries << "All files (*)";
  // Qt's file filters put ";;" between entries and a space between the patterns inside one entry's
  // parentheses.
  return entries.join(";;").toStdString();
}

// Natural order: runs of digits compare by their value ("photo 2" before
// "photo 10"), letters without regard to case; equal names by their bytes.
bool NaturalLess(const QString& a, const QString& b) {
  // Each name has its own index, because runs of digits with the same value can differ in length,
  // as in "a007" and "a7".
  int i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].isDigit() && b[j].isDigit()) {
      int si = i, sj = j;
      while (i < a.size() && a[i].isDigit()) ++i;
      while (j < b.size() && b[j].isDigit()) ++j;
      QStringView x = QStringView(a).mid(si, i - si), y = QStringView(b).mid(sj, j - sj);
      while (x.size() > 1 && x.front() == u'0') x = x.mid(1);
      while (y.size() > 1 && y.front() == u'0') y = y.mid(1);
      // With leading zeros gone, the longer run is the larger number: "2" sorts before "10"
      // because 1 digit is fewer than 2. Nothing is converted to an integer, so a very long run of
      // digits cannot overflow.
      if (x.size() != y.size()) return x.size() < y.size();
      if (int c = x.compare(y); c != 0) return c < 0;
      // Runs of equal value, such as "02" and "2", decide nothing; both indexes already stand
      // behind their run.
      continue;
    }
    QChar x = a[i].toCaseFolded(), y = b[j].toCaseFolded();
    if (x != y) return x < y;
    ++i;
    ++j;
  }
  // One name has run out. The one with less left comes first, so "photo" sorts before "photo 2".
  if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
  // Names that differ only in case or leading zeros get here, such as "IMG1" and "img1". Comparing
  // them exactly keeps two different names from counting as equal, so their sorted order does not
  // depend on the order they arrived in.
  return a < b;
}

bool Readable(const QString& file) {
  TIOFileType t = LMFileTypeFromName(file.toStdString());
  return t != ioUnknown && LMIsReadable(t);
}
}  // namespace

// --- keys -----------------------------------------------------------------------

QAction* TForm1::Action(const std::string& name) const {
  // An unknown name gives null. EnableFileCommands and ShowUndoState check for that, but
  // CreateCommandsMenu uses the result directly and so needs CreateActions to have run before it.
  auto it = fActions.find(name);
  return it == fActions.end() ? nullptr : it->second;
}

// One table row supplies an action's text, keys, handler and the button whose hint shows the key.
// Name is also the key into fActions, so renaming a row means changing the strings passed to
// Action() elsewhere; nothing reports a mismatch at compile time.
void TForm1::CreateActions() {
  struct TRow {
    const char* Name;
    const char* Text;
    // All of the keys trigger the action, but only the first appears in the button's hint, so the
    // one to advertise belongs in front.
    QList<QKeySequence> Keys;
    std::function<void()> Run;
    QWidget* Button;  // whose tool tip names the keys
  };
  const TRow rows[] = {
      {"Open", "Open...", QKeySequence::keyBindings(QKeySequence::Open), [this] { Open1Click(); },
       Open1},
      {"Save", "Save", QKeySequence::keyBindings(QKeySequence::Save), [this] { Save1Click(); },
       Save1},
      {"SaveAs",
       "Save As...",
       {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
       [this] { SaveAs1Click(); },
       SaveAs1},
      {"Undo", "Undo", QKeySequence::keyBindings(QKeySequence::Undo), [this] { Undo1Click(); },
       Undo1},
      {"Redo",
       "Redo",
       {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)},
       [this] { Redo1Click(); },
       nullptr},
      {"Quit", "Exit", {QKeySequence(Qt::CTRL | Qt::Key_Q)}, [this] { Exit1Click(); }, Exit1},
      {"Information",
       "Information",
       {QKeySequence(Qt::Key_F1)},
       [this] { Information1Click(); },
       Information1},
      {"ZoomIn",
       "Zoom In",
       {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
       [this] { ZoomIn(); },
       nullptr},
      {"ZoomOut",
       "Zoom Out",
       {QKeySequence(Qt::CTRL | Qt::Key_Minus)},
       [this] { ZoomOut(); },
       nullptr},
      {"ZoomActual",
       "Actual Size (100 %)",
       {QKeySequence(Qt::CTRL | Qt::Key_1)},
       [this] { ZoomActualSize(); },
       nullptr},
      {"ZoomFit",
       "Fit to Window",
       {QKeySequence(Qt::CTRL | Qt::Key_0)},
       [this] { ZoomToFit(); },
       Fit1},
      {"Apply",
       "Apply",
       {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)},
       [this] { Apply1Click(); },
       Apply1},
      {"Cancel", "Cancel Run", {QKeySequence(Qt::Key_Escape)}, [this] { CancelRun(); }, nullptr},
      {"Previous",
       "Previous Picture",
       {QKeySequence(Qt::Key_PageUp)},
       [this] { OpenNeighbour(-1); },
       nullptr},
      {"Next",
       "Next Picture",
       {QKeySequence(Qt::Key_PageDown)},
       [this] { OpenNeighbour(+1); },
       nullptr},
  };
  for (const TRow& r : rows) {
    auto* a = new QAction(QString::fromUtf8(r.Text), this);
    a->setObjectName(QString("Action") + r.Name);
    a->setShortcuts(r.Keys);
    a->setShortcutContext(Qt::WindowShortcut);
    // The handler keeps its own copy of Run, since the table is local and gone by the time an
    // action is triggered.
    connect(a, &QAction::triggered, this, LMHandler([run = r.Run] { run(); }));
    // Adding the action to the window is what makes its keys work, even for those such as Open and
    // Save that CreateCommandsMenu puts in no menu.
    addAction(a);
    fActions[r.Name] = a;
    if (r.Button && !r.Keys.isEmpty())
      LMSetShortcutHint(r.Button, r.Keys.front().toString(QKeySequence::NativeText));
  }
  // Exit2 has no row of its own, so its hint is taken from the Quit action, which exists only
  // after the loop.
  LMSetShortcutHint(Exit2, Action("Quit")->shortcut().toString(QKeySequence::NativeText));
  OpenLumoraDialog1.SetFilter(PictureFilter(false));
  SaveLumoraDialog1.SetFilter(PictureFilter(true));
}

// --- the commands menu ------------------------------------------------------------

void TForm1::CreateCommandsMenu() {
  fCommands = new QMenu(this);
  fCommands->setObjectName("CommandsMenu");
  QMenu* recent = fCommands->addMenu("Open Recent");
  recent->setObjectName("RecentMenu");
  connect(recent, &QMenu::aboutToShow, this, [this, recent] { FillRecentMenu(recent); });
  FillRecentMenu(recent);
  // The menu shares the QAction objects made by CreateActions, so enabling, disabling or retitling
  // one in ShowUndoState or EnableFileCommands shows here without further work.
  fCommands->addAction(Action("Previous"));
  fCommands->addAction(Action("Next"));
  fCommands->addSeparator();
  fCommands->addAction(Action("Redo"));
  QMenu* history = fCommands->addMenu("History");
  history->setObjectName("HistoryMenu");
  connect(history, &QMenu::aboutToShow, this, [this, history] { FillHistoryMenu(history); });
  fCommands->addAction(Action("Cancel"));
  fCommands->addSeparator();
  QMenu* zoom = fCommands->addMenu("Zoom");
  for (const char* n : {"ZoomIn", "ZoomOut", "ZoomActual", "ZoomFit"}) zoom->addAction(Action(n));
  fCommands->addSeparator();
  QAction* options = fCommands->addAction("Save Options...");
  options->setObjectName("ActionSaveOptions");
  connect(options, &QAction::triggered, this, LMHandler([this] { ShowSaveOptions(); }));
  // Actions made here are registered as well, so Action() finds them like those from the table.
  fActions["SaveOptions"] = options;
  QAction* limit = fCommands->addAction("Largest Picture...");
  limit->setObjectName("ActionLargestPicture");
  connect(limit, &QAction::triggered, this, LMHandler([this] { ShowLargestPicture(); }));
  fActions["LargestPicture"] = limit;

  for (QWidget* w : {static_cast<QWidget*>(ProcessingPanel1), static_cast<QWidget*>(StatusBar1),
                     static_cast<QWidget*>(ProgressBar1), static_cast<QWidget*>(LabelStep1)}) {
    w->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(w, &QWidget::customContextMenuRequested, this, [this, w](const QPoint& p) {
      // While a run is active the bar's own menu offers to cancel it.
      if ((w == ProgressBar1 || w == LabelStep1) && AThread) {
        // This small menu can live on the stack because exec returns only once it has closed. The
        // full menu is opened with popup, which returns at once, and therefore has to be a member.
        QMenu m;
        m.addAction(Action("Cancel"));
        m.exec(w->mapToGlobal(p));
        return;
      }
      fCommands->popup(w->mapToGlobal(p));
    });
  }
  // The filter lets eventFilter rearrange the command bar when this panel changes size.
  Panel1->installEventFilter(this);
  // A slider keeps its own Page Up and Page Down.
  for (QSlider* s : ScrollBox1->widget()->findChildren<QSlider*>()) s->installEventFilter(this);
}

void TForm1::FillRecentMenu(QMenu* m) {
  m->clear();
  for (const std::string& f : fRecent) {
    QAction* a = m->addAction(Q(f));
    // The path is captured by value: opening it calls RememberFile, which reorders fRecent, so a
    // reference into that list would no longer point at the chosen file.
    connect(a, &QAction::triggered, this, LMHandler([this, f] { OpenAsUser(f); }));
  }
  m->setEnabled(!fRecent.empty());
}

// Position 0 is the newest step in both lists. With two redo and three undo steps the rows are
// Redo 1, Redo 0, Current picture, Undo 0, Undo 1, Undo 2, so moving down the menu goes back in
// time.
void TForm1::FillHistoryMenu(QMenu* m) {
  m->clear();
  TLumoraProc* p = LumoraView1->Proc();
  // Newest first: what can be redone (the farthest at the top), the picture
  // as it is, then what can be undone.
  auto step = [&](bool undo, int i) {
    QAction* a = m->addAction((undo ? "Undo " : "Redo ") +
                              Q(undo ? p->UndoCaptions(i) : p->RedoCaptions(i)));
    a->setEnabled(!AThread);
    connect(a, &QAction::triggered, this,
            LMHandler([this, undo, i] { undo ? UndoTo(i) : RedoTo(i); }));
  };
  for (int i = p->RedoCount() - 1; i >= 0; --i) step(false, i);
  // This row only marks the present position: it is checked to stand out and disabled so that it
  // cannot be chosen.
  QAction* now = m->addAction("Current picture");
  now->setCheckable(true);
  now->setChecked(true);
  now->setEnabled(false);
  for (int i = 0; i < p->UndoCount(); ++i) step(true, i);
}

bool TForm1::eventFilter(QObject* o, QEvent* e) {
  if (o == Panel1 && e->type() == QEvent::Resize) ArrangeCommandBar();
  // Qt sends ShortcutOverride before it looks for a matching shortcut. Accepting it delivers the
  // key to the focused slider as a normal key press; otherwise Page Up and Page Down would open
  // the previous or next picture.
  if (e->type() == QEvent::ShortcutOverride && qobject_cast<QSlider*>(o)) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_PageUp || key == Qt::Key_PageDown) e->accept();
  }
  return QWidget::eventFilter(o, e);
}

// --- zoom ---------------------------------------------------------------------------

void TForm1::ZoomIn() {
  TLumoraView* v = LumoraView1;
  v->SetZoom(LMZoomInStep(v->Zoom(), v->GetIdealZoom(0), v->MaxZoom()));
}

void TForm1::ZoomOut() {
  TLumoraView* v = LumoraView1;
  v->SetZoom(LMZoomOutStep(v->Zoom(), v->GetIdealZoom(0)));
}

void TForm1::ZoomActualSize() {
  // The picture at 100 % stays there: the fit is off, as unchecking Fit does.
  if (Fit1->isChecked())
    Fit1->setChecked(false);
  else
    LumoraView1->SetZoom(100);
}

void TForm1::ZoomToFit() {
  // Setting a checked button to checked emits no signal, so when Fit is already on its handler is
  // called directly to fit the view again.
  if (!Fit1->isChecked())
    Fit1->setChecked(true);
  else
    Fit1Click();
}

void TForm1::ShowZoom() {
  double z = LumoraView1->Zoom();
  // Small zooms keep one decimal, where whole numbers would be too coarse: 7.46 shows as "7.5 %"
  // and 66.7 as "67 %".
  QString text = z < 10 ? QString::number(z, 'f', 1) : QString::number(qRound(z));
  StatusBar1->SetPermanentText(HasPicture() ? text + " %" : QString());
}

// --- the pictures of the folder ------------------------------------------------------

std::vector<std::string> TForm1::FolderPictures() const {
  std::vector<std::string> out;
  if (!HasPicture()) return out;
  QDir dir = QFileInfo(Q(fDocument)).absoluteDir();
  QStringList names = dir.entryList(QDir::Files | QDir::Readable);
  // Sorted again because plain name order would put "photo 10" before "photo 2", and OpenNeighbour
  // steps through this order.
  std::sort(names.begin(), names.end(), NaturalLess);
  for (const QString& n : names)
    if (Readable(n)) out.push_back(dir.absoluteFilePath(n).toStdString());
  return out;
}

// The folder is listed anew on each call, so files added or removed meanwhile are taken into
// account. The list does not wrap round: at either end a message is shown and false returned.
bool TForm1::OpenNeighbour(int direction) {
  std::vector<std::string> all = FolderPictures();
  if (all.empty()) return false;
  // The list holds absolute paths and is searched by exact string, so a document opened by a
  // relative path must be made absolute first.
  QString self = QFileInfo(Q(fDocument)).absoluteFilePath();
  auto it = std::find(all.begin(), all.end(), self.toStdString());
  // The open picture may have been deleted or renamed since it was read; it then has no place in
  // the list and no neighbours.
  if (it == all.end()) return false;
  // Signed on purpose: stepping back from index 0 gives -1, which the range check catches, where
  // an unsigned index would become a huge number.
  ptrdiff_t i = (it - all.begin()) + direction;
  if (i < 0 || i >= static_cast<ptrdiff_t>(all.size())) {
    StatusBar1->ShowMessage(direction > 0 ? "This is the last picture of the folder"
                                          : "This is the first picture of the folder",
                            3000);
    return false;
  }
  return OpenAsUser(all[static_cast<size_t>(i)]);
}

// --- drag and drop ----------------------------------------------------------------------

void TForm1::dragEnterEvent(QDragEnterEvent* e) {
  const QMimeData* m = e->mimeData();
  if (m->hasUrls() && !m->urls().isEmpty() && m->urls().front().isLocalFile())
    e->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* e) {
  const QList<QUrl> urls = e->mimeData()->urls();
  // Only the first item of a drop counts, here as in dragEnterEvent; further files are ignored.
  if (urls.isEmpty() || !urls.front().isLocalFile()) return;
  e->acceptProposedAction();
  std::string file = urls.front().toLocalFile().toStdString();
  LMSafeCall([this, file] { OpenAsUser(file); });
}

// --- the screen -------------------------------------------------------------------------

void TForm1::PlaceOnScreen(const QRect& available) {
  if (available.isEmpty()) return;
  // size() and resize() leave out the window manager's frame, so its extent is measured separately
  // and counted when checking the fit.
  const QSize frame = frameGeometry().size() - geometry().size();
  QSize want = size();
  if (want.width() + frame.width() > available.width() ||
      want.height() + frame.height() > available.height()) {
    // Smaller than the screen allows, within the minimum size, and then
    // maximized so the window manager fits it exactly.
    setMinimumWidth(std::min(minimumWidth(), available.width() - frame.width()));
    // With 1366 x 768 available, a frame of 2 x 30 and a wanted size of 1400 x 700, this gives
    // 1364 x 700: only the side that is too long shrinks.
    want = want.boundedTo(available.size() - frame);
    resize(want);
    move(available.topLeft());
    setWindowState(windowState() | Qt::WindowMaximized);
    return;
  }
  // With 1920 x 1080 available from (0, 0) the centre is (959, 539), so a 1200 x 800 window moves
  // to (359, 139).
  move(available.center() - QPoint(want.width() / 2, want.height() / 2));
}

// --- save options -----------------------------------------------------------------------

void TForm1::ApplySaveOptions(TIOParams& p) const {
  // SaveMainPicture calls this before each write, because OpenFile replaces the view's parameters
  // with those of the file just read and the user's choices have to be put back.
  p.JPEG_Quality = SaveOptions.JpegQuality;
  p.PNG_Compression = SaveOptions.PngCompression;
  p.WEBP_Quality = SaveOptions.WebpQuality;
}

void TForm1::ShowSaveOptions() {
  QDialog box(this);
  box.setObjectName("SaveOptionsBox");
  box.setWindowTitle("Save Options");
  auto* form = new QFormLayout(&box);
  auto spin = [&](const char* name, int lo, int hi, int v) {
    auto* s = new QSpinBox(&box);
    s->setObjectName(name);
    s->setRange(lo, hi);
    s->setValue(v);
    return s;
  };
  // These ranges match the clamps in RestoreSettings; change both together, or a value chosen here
  // could be altered at the next start.
  QSpinBox* jpeg = spin("JpegQuality", 1, 100, SaveOptions.JpegQuality);
  QSpinBox* png = spin("PngCompression", 0, 9, SaveOptions.PngCompression);
  QSpinBox* webp = spin("WebpQuality", 1, 100, SaveOptions.WebpQuality);
  form->addRow("JPEG quality:", jpeg);
  form->addRow("PNG compression:", png);
  form->addRow("WebP quality:", webp);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &box);
  connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
  form->addRow(buttons);
  if (box.exec() != QDialog::Accepted) return;
  // The values are matched to the fields of TSaveOptions by position, so their order matters.
  SetSaveOptions({jpeg->value(), png->value(), webp->value()});
}

void TForm1::SetSaveOptions(const TSaveOptions& o) {
  SaveOptions = o;
  WriteSettings([this](QSettings& s) {
    s.setValue("save/jpegQuality", SaveOptions.JpegQuality);
    s.setValue("save/pngCompression", SaveOptions.PngCompression);
    s.setValue("save/webpQuality", SaveOptions.WebpQuality);
  });
}

// --- the largest picture Open reads ----------------------------------------------------

void TForm1::ShowLargestPicture() {
  // Zero is a valid answer meaning no limit, so only this flag can tell it from a cancelled
  // dialog.
  bool ok = false;
  const int64_t now = LMGlobalSettings().MaxPixels;
  const int mp = QInputDialog::getInt(
      this, "Largest Picture", "Largest picture to open, in megapixels (0: no limit):",
      int(std::min<int64_t>(now / 1000000, kMaxMegapixels)), 0, kMaxMegapixels, 100, &ok);
  // Widened before multiplying: from 2148 megapixels on, the product no longer fits a 32-bit int.
  if (ok) SetLargestPicture(int64_t(mp) * 1000000);
}

void TForm1::SetLargestPicture(int64_t pixels) {
  LMGlobalSettings().MaxPixels = std::clamp<int64_t>(pixels, 0, int64_t(kMaxMegapixels) * 1000000);
  WriteSettings(
      [](QSettings& s) { s.setValue("open/maxPixels", qint64(LMGlobalSettings().MaxPixels)); });
}

// --- remembered between runs --------------------------------------------------------

std::string TForm1::DialogFolder() const {
  if (HasPicture()) return QFileInfo(Q(fDocument)).absolutePath().toStdString();
  // The remembered folder may have been removed since the last run, so it is used only while it
  // still exists; after it come the pictures folder and then the home folder.
  if (!fLastFolder.empty() && QFileInfo(Q(fLastFolder)).isDir()) return fLastFolder;
  QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  return (pictures.isEmpty() ? QDir::homePath() : pictures).toStdString();
}

// Settings are written through here, and nothing is stored until RestoreSettings has set
// fSettingsOn. The callback runs before this returns, and the QSettings object writes out its
// changes when it is destroyed.
void TForm1::WriteSettings(const std::function<void(QSettings&)>& write) {
  if (!fSettingsOn) return;
  QSettings s(kOrganization, kApplication);
  write(s);
}

void TForm1::RememberFile(const std::string& fileName) {
  const std::string abs = QFileInfo(Q(fileName)).absoluteFilePath().toStdString();
  // Erasing before inserting moves a reopened file to the front instead of listing it twice: with
  // a, b, c, opening c gives c, a, b. The absolute path makes this work however the file was
  // named.
  std::erase(fRecent, abs);
  fRecent.insert(fRecent.begin(), abs);
  if (fRecent.size() > kMaxRecent) fRecent.resize(kMaxRecent);
  fLastFolder = QFileInfo(Q(abs)).absolutePath().toStdString();
  WriteSettings([this](QSettings& s) {
    QStringList list;
    for (const std::string& f : fRecent) list << Q(f);
    s.setValue("files/recent", list);
    s.setValue("files/lastFolder", Q(fLastFolder));
  });
}

// Returns whether a saved window geometry was applied, so that the caller knows if the window
// still needs placing.
bool TForm1::RestoreSettings() {
  fSettingsOn = true;
  QSettings s(kOrganization, kApplication);
  const bool placed =
      s.contains("window/geometry") && restoreGeometry(s.value("window/geometry").toByteArray());
  fLastFolder = s.value("files/lastFolder").toString().toStdString();
  fRecent.clear();
  for (const QString& f : s.value("files/recent").toStringList())
    if (fRecent.size() < kMaxRecent) fRecent.push_back(f.toStdString());
  bool pinned = s.value("tools/pinned", false).toBool();
  if (pinned != ViewRightPanel1->Down()) {
    ViewRightPanel1->SetDown(pinned);
    RightPanel1->setVisible(true);
  }
  // A default-constructed TSaveOptions supplies the value for a missing key. The clamps cover a
  // settings file edited by hand: text that is not a number reads as 0, which becomes quality 1.
  const TSaveOptions d;
  SaveOptions.JpegQuality = std::clamp(s.value("save/jpegQuality", d.JpegQuality).toInt(), 1, 100);
  SaveOptions.PngCompression =
      std::clamp(s.value("save/pngCompression", d.PngCompression).toInt(), 0, 9);
  SaveOptions.WebpQuality = std::clamp(s.value("save/webpQuality", d.WebpQuality).toInt(), 1, 100);
  // Without a stored value the current limit stays as it is, rather than falling to 0, which would
  // mean no limit.
  if (s.contains("open/maxPixels"))
    LMGlobalSettings().MaxPixels = std::clamp<int64_t>(s.value("open/maxPixels").toLongLong(), 0,
                                                       int64_t(kMaxMegapixels) * 1000000);
  return placed;
}

// Only the window's geometry and the pinned state are stored here; recent files, save options and
// the size limit are written as soon as they change.
void TForm1::StoreSettings() {
  WriteSettings([this](QSettings& s) {
    s.setValue("window/geometry", saveGeometry());
    s.setValue("tools/pinned", ViewRightPanel1->Down());
  });
}
