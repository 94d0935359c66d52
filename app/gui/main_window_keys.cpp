// The main window's keyboard: the standard shortcuts shown in the menus,
// a mnemonic on every menu and menu item, and the running job's percentage
// in the window title.
#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSet>
#include <algorithm>
#include <iterator>

#include "app/gui/main_window.h"
#include "app/jobs/progress_window.h"

namespace norvane {

namespace {

// The shortcut shown in the menu comes first; the desktop's other bindings
// for the same standard key follow it.
struct TShortcut {
  const char* Action;
  QKeySequence::StandardKey Standard;  // UnknownKey: none
  QKeySequence Shown;
};

const TShortcut* Shortcuts(size_t& count) {
  static const TShortcut table[] = {
      {"ActionNewProject", QKeySequence::New, QKeySequence(Qt::CTRL | Qt::Key_N)},
      {"ActionLoadProject", QKeySequence::Open, QKeySequence(Qt::CTRL | Qt::Key_O)},
      {"ActionSaveProject", QKeySequence::Save, QKeySequence(Qt::CTRL | Qt::Key_S)},
      {"ActionExitNVX", QKeySequence::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q)},
      {"ActionSelectAll", QKeySequence::SelectAll, QKeySequence(Qt::CTRL | Qt::Key_A)},
      {"ActionDeleteSelected", QKeySequence::Delete, QKeySequence(Qt::Key_Delete)},
      {"ActionRename", QKeySequence::UnknownKey, QKeySequence(Qt::Key_F2)},
      {"ActionRefreshDrive", QKeySequence::Refresh, QKeySequence(Qt::Key_F5)},
      {"ActionBurn", QKeySequence::UnknownKey, QKeySequence(Qt::CTRL | Qt::Key_B)},
  };
  count = std::size(table);
  return table;
}

// The letter each command's mnemonic prefers; where a language's text
// lacks it, or a neighbour in the same menu has it, another letter of the
// text is taken.
struct TMnemonic {
  const char* Name;
  char Letter;
};
constexpr TMnemonic kMnemonics[] = {
    {"MenuFile", 'f'},
    {"MenuEdit", 'e'},
    {"MenuBurner", 'b'},
    {"MenuHelp", 'h'},
    {"MenuTools", 't'},
    {"MenuView", 'v'},
    {"ActionNewProject", 'n'},
    {"ActionLoadProject", 'l'},
    {"ActionSaveProject", 's'},
    {"ActionPrint", 'p'},
    {"ActionShowDrop", 'd'},
    {"ActionExitNVX", 'x'},
    {"ActionAddFilesDirs", 'a'},
    {"ActionAddAudioCdTracks", 't'},
    {"ActionPaste", 'p'},
    {"ActionDeleteSelected", 'd'},
    {"ActionDeleteAll", 'l'},
    {"ActionRename", 'r'},
    {"ActionNewFolder", 'n'},
    {"ActionSelectAll", 's'},
    {"ActionProperties", 'o'},
    {"ActionBurn", 'b'},
    {"ActionSaveISO", 's'},
    {"ActionBurnAudio", 'a'},
    {"ActionBurnISO", 'o'},
    {"ActionImportSession", 'm'},
    {"ActionEraseDisc", 'e'},
    {"ActionCheckDisc", 'c'},
    {"ActionDiscInfo", 'i'},
    {"ActionRefreshDrive", 'r'},
    {"ActionEject", 'j'},
    {"ActionLoad", 'l'},
    {"ActionLanguage", 'l'},
    {"ActionSettings", 's'},
    {"ActionShowLog", 's'},
    {"ActionHideLog", 'h'},
    {"ActionCutomizeToolBarEasy", 'c'},
    {"ActionHelp", 'h'},
    {"ActionAbout", 'a'},
};

// Menu ids of the catalogue's section 8 and the names their mnemonics go by.
constexpr std::pair<int, const char*> kMenuNames[] = {{0, "MenuFile"}, {1, "MenuEdit"},  {2, "MenuBurner"},
                                                      {3, "MenuHelp"}, {4, "MenuTools"}, {5, "MenuView"}};

const char* const kPlainText = "norvanePlainText";
const char* const kMarkedText = "norvaneMarkedText";

QChar PreferredLetter(const QString& name) {
  for (const auto& m : kMnemonics)
    if (name == QLatin1String(m.Name)) return QChar::fromLatin1(m.Letter);
  return {};
}

// The position in `text` that gets the mnemonic, or -1: the preferred
// letter at the start of a word, else anywhere, else the first letter or
// digit no neighbour uses.
qsizetype MnemonicPosition(const QString& text, QChar preferred, const QSet<QChar>& used) {
  auto usable = [&](qsizetype i) {
    const QChar c = text.at(i);
    return c.isLetterOrNumber() && !used.contains(c.toLower());
  };
  if (!preferred.isNull() && !used.contains(preferred)) {
    qsizetype anywhere = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
      if (text.at(i).toLower() != preferred) continue;
      if (i == 0 || !text.at(i - 1).isLetterOrNumber()) return i;
      if (anywhere < 0) anywhere = i;
    }
    if (anywhere >= 0) return anywhere;
  }
  for (qsizetype i = 0; i < text.size(); ++i)
    if (usable(i) && (i == 0 || !text.at(i - 1).isLetterOrNumber())) return i;
  for (qsizetype i = 0; i < text.size(); ++i)
    if (usable(i)) return i;
  return -1;
}

// The catalogue's text as an action shows it: its own ampersands doubled,
// one before the mnemonic.
QString Marked(const QString& text, qsizetype position) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (i == position) out += QLatin1Char('&');
    out += text.at(i);
    if (text.at(i) == QLatin1Char('&')) out += QLatin1Char('&');
  }
  return out;
}

// Gives each action of the group a mnemonic distinct within the group.
void MarkGroup(const QList<QAction*>& actions) {
  QSet<QChar> used;
  for (QAction* a : actions) {
    if (a->isSeparator()) continue;
    // A text set since the last marking is the catalogue's new text.
    if (a->text() != a->property(kMarkedText).toString()) a->setProperty(kPlainText, a->text());
    const QString plain = a->property(kPlainText).toString();
    if (plain.isEmpty()) continue;
    const qsizetype at = MnemonicPosition(plain, PreferredLetter(a->objectName()), used);
    if (at >= 0) used.insert(plain.at(at).toLower());
    const QString marked = Marked(plain, at);
    a->setProperty(kMarkedText, marked);
    a->setText(marked);
  }
}

}  // namespace

void TFormMasterNVX::SetUpKeys() {
  // Reads the disc in the drive again, as a disc change does.
  auto* refresh = new QAction(this);
  refresh->setObjectName(QStringLiteral("ActionRefreshDrive"));
  Actions_.insert(refresh->objectName(), refresh);
  connect(refresh, &QAction::triggered, this, [this] {
    if (!DriveSelected_ || JobActive()) return;
    ResetSpeedList();
    UpdateCapacityDisplay();
  });
  if (QMenu* burner = Menus_.value(2)) {
    QAction* before = Actions_.value(QStringLiteral("ActionEject"));
    burner->insertAction(burner->actions().contains(before) ? before : nullptr, refresh);
  }

  size_t count = 0;
  const TShortcut* table = Shortcuts(count);
  for (size_t i = 0; i < count; ++i) {
    QAction* a = Actions_.value(QString::fromLatin1(table[i].Action));
    if (a == nullptr) continue;
    QList<QKeySequence> keys{table[i].Shown};
    if (table[i].Standard != QKeySequence::UnknownKey)
      for (const QKeySequence& k : QKeySequence::keyBindings(table[i].Standard))
        if (!keys.contains(k)) keys << k;
    a->setShortcuts(keys);
  }

  for (const auto& [id, name] : kMenuNames)
    if (QMenu* menu = Menus_.value(id)) menu->menuAction()->setObjectName(QString::fromLatin1(name));
  // Texts change with the language and with the queue (the burn command's
  // caption): every change is marked again.
  QList<QAction*> watched = menuBar()->actions();
  for (QMenu* menu : Menus_) watched += menu->actions();
  for (QAction* a : watched) connect(a, &QAction::changed, this, [this] { ApplyMnemonics(); });
}

void TFormMasterNVX::ApplyKeysTexts() {
  if (QAction* refresh = Actions_.value(QStringLiteral("ActionRefreshDrive"))) refresh->setText(Text(7, 8));
  ApplyMnemonics();
}

void TFormMasterNVX::ApplyMnemonics() {
  if (MarkingMnemonics_) return;
  MarkingMnemonics_ = true;
  MarkGroup(menuBar()->actions());
  for (QMenu* menu : Menus_) MarkGroup(menu->actions());
  MarkingMnemonics_ = false;
}

void TFormMasterNVX::ReleaseKeys() {
  // The menus outlive this window's members while Qt deletes its children.
  MarkingMnemonics_ = true;
  for (QAction* a : menuBar()->actions()) disconnect(a, &QAction::changed, this, nullptr);
  for (QMenu* menu : Menus_)
    for (QAction* a : menu->actions()) disconnect(a, &QAction::changed, this, nullptr);
}

void TFormMasterNVX::TrackJobInTitle(TFormBurnInProgress* window) {
  QProgressBar* gauge = window->ProgressGauge();
  auto show = [this, gauge] {
    const qint64 span = static_cast<qint64>(gauge->maximum()) - gauge->minimum();
    const qint64 done = static_cast<qint64>(gauge->value()) - gauge->minimum();
    TitlePercent_ = span > 0 ? static_cast<int>(std::clamp<qint64>(done * 100 / span, 0, 100)) : 0;
    UpdateMainCaption();
  };
  connect(gauge, &QProgressBar::valueChanged, this, show);
  connect(window, &QObject::destroyed, this, [this] {
    TitlePercent_ = -1;
    UpdateMainCaption();
  });
  show();
}

}  // namespace norvane
