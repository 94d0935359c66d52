// The main window's queue commands: adding paths, New Folder, rename,
// delete, projects, paste, the hand-off and the state after each change.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>

#include "app/compilation/project_file.h"
#include "app/gui/dialogs.h"
#include "app/gui/log_panel.h"
#include "app/gui/main_window.h"
#include "app/gui/queue_model.h"
#include "app/gui/queue_view.h"
#include "app/jobs/progress_window.h"

namespace norvane {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// TimerRefreshStatus: the counts of the running adding operation in the
// caption, while folder walks let the event loop run.
void TFormMasterNVX::RefreshStatusTick() {
  UpdateMainCaption(
      Q(Catalogue_.GetMessageTextParams(12, 11,
                                        {{"<#files>", std::to_string(Queue_.FilesAdded)},
                                         {"<#directories>", std::to_string(Queue_.FoldersAdded)}})));
}

void TFormMasterNVX::AddPaths(const QStringList& paths, bool scrollToEnd) {
  if (Queue_.JobRunning) return;
  Queue_.BeginQueueScan();
  Scanning_ = true;
  TimerRefreshStatus_->start();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  bool allPlaylists = !paths.isEmpty();
  for (const QString& p : paths) allPlaylists = allPlaylists && IsPlaylistPath(p.toStdString());
  int added = 0;
  auto add = [this, &added](const std::string& path) {
    Queue_.AddQueueItem(path, nullptr, -1);
    // Long lists (a paste of many files) let the window repaint now and then.
    if (++added % 100 == 0) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  };
  if (allPlaylists) {
    for (const QString& p : paths)
      for (const auto& entry : ReadPlaylist(p.toStdString())) add(entry);
  } else {
    for (const QString& p : paths) add(p.toStdString());
  }
  RefreshStatusTick();
  TimerRefreshStatus_->stop();
  Scanning_ = false;
  QApplication::restoreOverrideCursor();
  UpdateMainCaption();
  if (scrollToEnd && !Queue_.Root()->Children.empty())
    TreeViewQueue_->scrollTo(Model_->IndexOf(Queue_.Root()->Children.back().get()));
  RefreshQueueState(false);
}

void TFormMasterNVX::RefreshQueueState(bool quiet) {
  if (Model_ == nullptr) return;
  const bool hasFile = Queue_.CountQueueFiles() > 0;
  TCompilationNode* focused = TreeViewQueue_->FocusedNode();
  const bool anySelected =
      TreeViewQueue_->selectionModel() && TreeViewQueue_->selectionModel()->hasSelection();
  const TQueueActionState s =
      ComputeQueueActions(hasFile, focused != nullptr, anySelected, Queue_.HasAudio());
  const std::pair<const char*, bool> states[] = {
      {"ActionRename", s.Rename},           {"ActionNewFolder", s.NewFolder},
      {"ActionSaveProject", s.SaveProject}, {"ActionDeleteSelected", s.DeleteSelected},
      {"ActionDeleteAll", s.DeleteAll},     {"ActionSelectAll", s.SelectAll},
      {"ActionCollapseAll", s.CollapseAll}, {"ActionExpandAll", s.ExpandAll},
      {"ActionProperties", s.Properties},   {"ActionBurnAudio", s.BurnAudio}};
  for (const auto& [name, on] : states) Actions_.value(QString::fromLatin1(name))->setEnabled(on);
  // A running job keeps its drive: the commands that would start another
  // stay off whatever the queue holds.
  UpdateJobActions();
  // Burn's caption follows the queue: data or audio.
  QAction* burn = Actions_.value(QStringLiteral("ActionBurn"));
  burn->setText(Text(2, s.BurnAudio ? 78 : 14));
  burn->setToolTip(Text(2, s.BurnAudio ? 79 : 15));
  HtmlViewLog_->setVisible(Settings_.ShowLog);
  if (!Queue_.Root()->Children.empty()) QueueStack_->setCurrentWidget(TreeViewQueue_);
  if (!quiet) {
    const int64_t total = Queue_.GetQueueTotalSize();
    TPlaceholderList sizes{{"<#SizeByte>", FormatSize(suBytes, 2, total)},
                           {"<#SizeKB>", FormatSize(suKB, 2, total)},
                           {"<#SizeMB>", FormatSize(suMB, 2, total)},
                           {"<#SizeGB>", FormatSize(suGB, 2, total)},
                           {"<#SizeAuto>", FormatSize(suAuto, 2, total)}};
    LogMessageParams(32, {{"<#filesdirectories>", std::to_string(Queue_.CountQueueNodes())}});
    LogMessageParams(31, sizes);
    StatusPanels_[0]->setText(Q(Catalogue_.GetMessageTextParams(15, 0, sizes)));
    UpdateCapacityDisplay();
    if (s.BurnAudio) {
      const TSplitDuration d = SplitDuration(Queue_.GetQueueTotalDuration());
      const TPlaceholderList durations{{"<#TotalMinutes>", d.TotalMinutes},
                                       {"<#TotalSeconds>", d.TotalSeconds},
                                       {"<#Minutes>", d.Minutes},
                                       {"<#Seconds>", d.Seconds},
                                       {"<#MSeconds>", d.MSeconds}};
      LogMessageParams(33, durations);
      StatusPanels_[1]->setText(Q(Catalogue_.GetMessageTextParams(15, 1, durations)));
    } else {
      StatusPanels_[1]->setText(Text(15, 2));
    }
    TraceQueue();
  }
  SetStatusText(Text(10, 0));
}

bool TFormMasterNVX::HandleArguments(const QStringList& arguments) {
  // A hand-off can arrive while a folder walk lets the event loop run; a
  // command such as "C" would then delete the folder being walked. It runs
  // once the walk is over.
  if (Scanning_) {
    QTimer::singleShot(50, this, [this, arguments] { HandleArguments(arguments); });
    return true;
  }
  std::vector<std::string> args;
  for (const QString& a : arguments) args.push_back(a.toStdString());
  // While a job runs every hand-off is refused (with a log line). A
  // command still asking its questions lets the queue change; a second
  // job it would start is refused when it comes to start.
  Commands_.JobRunning =
      !ProgressWindow_.isNull() || EngineJobPending_ || AudioJobRunning() || Queue_.JobRunning;
  return Commands_.HandleArguments(args);
}

void TFormMasterNVX::BurnPath() {
  RunJobCommand([this] {
    RefreshQueueState(true);
    if (Queue_.HasAudio()) {
      const int mode = SelectBurnMode(Catalogue_, this, Options_.RunModal);
      Trace(mode == 0   ? QStringLiteral("burn cancelled")
            : mode == 1 ? QStringLiteral("burn data")
                        : QStringLiteral("burn audio"));
      if (mode == 0) show();
      if (mode == 1) DataJob(false);
      if (mode == 2) ActionBurnAudioExecute();
      return;
    }
    Trace(QStringLiteral("burn data"));
    DataJob(false);
  });
}

void TFormMasterNVX::NewFolderNamed(const QString& name) {
  std::string shown;
  TCompilationNode* created = nullptr;
  const TNameCheck check =
      Queue_.CreateQueueFolder(TreeViewQueue_->FocusedNode(), name.toStdString(), shown, &created);
  if (check == TNameCheck::ncInvalid) ShowMessageOnTop(Q(Catalogue_.GetNameMessageText(1, 0, shown)));
  if (check == TNameCheck::ncExists) ShowMessageOnTop(Q(Catalogue_.GetNameMessageText(1, 1, shown)));
  if (created != nullptr) TreeViewQueue_->scrollTo(Model_->IndexOf(created));
  RefreshQueueState(true);
}

void TFormMasterNVX::ActionNewFolder() {
  bool ok = false;
  const QString name = QInputDialog::getText(this, Text(1, 3), Text(1, 4), QLineEdit::Normal, QString(), &ok);
  if (ok) NewFolderNamed(name);
}

void TFormMasterNVX::ActionRename() {
  const QModelIndex current = TreeViewQueue_->currentIndex();
  if (current.isValid()) TreeViewQueue_->edit(current.siblingAtColumn(0));
}

void TFormMasterNVX::ActionDeleteSelected() {
  if (!Confirm(cfDeleteSelected)) return;
  Queue_.DeleteNodes(TreeViewQueue_->SelectedNodes());
  RefreshQueueState(false);
}

void TFormMasterNVX::ActionDeleteAll() {
  if (Queue_.Root()->Children.empty()) return;
  if (!Confirm(cfDeleteAll)) return;
  Queue_.Clear();
  PendingImportSession_ = 0;
  RefreshQueueState(false);
}

void TFormMasterNVX::ActionNewProject() {
  if (!Confirm(cfNewCompilation)) return;
  EditCommandVolumeName_->clear();
  Queue_.Clear();
  PendingImportSession_ = 0;
  MarkCompilationSaved();
  RefreshQueueState(false);
}

namespace {

// What a project keeps of the tree that the user changes: names, sources
// and the folder structure. Display state (expanded rows, resolved types)
// changes by merely looking and does not count.
void AppendCompilationState(const TCompilationNode& node, QByteArray& out) {
  for (const auto& child : node.Children) {
    out += child->Item.IsFolder ? 'D' : 'F';
    out += QByteArray::fromStdString(child->Item.Name);
    out += '\0';
    out += QByteArray::fromStdString(child->Item.SourcePath);
    out += '\0';
    out += '(';
    AppendCompilationState(*child, out);
    out += ')';
  }
}

QByteArray CompilationState(const TCompilationNode& root) {
  QByteArray out;
  AppendCompilationState(root, out);
  return out;
}

}  // namespace

void TFormMasterNVX::MarkCompilationSaved() { SavedCompilation_ = CompilationState(*Queue_.Root()); }

bool TFormMasterNVX::CompilationChanged() const {
  if (Queue_.Root()->Children.empty()) return false;
  return CompilationState(*Queue_.Root()) != SavedCompilation_;
}

bool TFormMasterNVX::AskSaveBeforeClosing() {
  if (!CompilationChanged()) return true;
  const QString caption = Text(17, 60);
  const QString text = Text(17, 61);
  TSaveChangesAnswer answer = TSaveChangesAnswer::scCancel;
  if (Options_.AskSaveChanges) {
    answer = Options_.AskSaveChanges(caption, text);
  } else {
    // Closed from the tray or while minimised: the question must be seen.
    if (isMinimized() || !isVisible()) showNormal();
    raise();
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton, this);
    QPushButton* save = box.addButton(Text(17, 62), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(Text(17, 63), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(Text(17, 2), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == save)
      answer = TSaveChangesAnswer::scSave;
    else if (box.clickedButton() == discard)
      answer = TSaveChangesAnswer::scDiscard;
  }
  switch (answer) {
    case TSaveChangesAnswer::scSave:
      // A save dialog closed without a name, or a failed save, keeps the
      // program open: the compilation would be lost otherwise.
      return ActionSaveProject();
    case TSaveChangesAnswer::scDiscard:
      return true;
    case TSaveChangesAnswer::scCancel:
      break;
  }
  return false;
}

namespace {
bool HoldsNode(const TCompilationNode& tree, const TCompilationNode* node) {
  if (&tree == node) return true;
  for (const auto& child : tree.Children)
    if (HoldsNode(*child, node)) return true;
  return false;
}
}  // namespace

void TFormMasterNVX::ActionProperties() {
  TCompilationNode* node = TreeViewQueue_->FocusedNode();
  // The window stays open while the compilation changes: an edit lands
  // only on a file that is still in it.
  ShowProperties(Catalogue_, node, this, [this, node](const TAudioTrackEdits& edits) {
    if (HoldsNode(*Queue_.Root(), node)) node->Item.Track = edits;
  });
}

QString TFormMasterNVX::VolumeName() const { return EditCommandVolumeName_->text(); }
void TFormMasterNVX::SetVolumeName(const QString& name) { EditCommandVolumeName_->setText(name); }

bool TFormMasterNVX::SaveProjectFile(const QString& path) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TProject project;
  project.Queue = Queue_.ToTree();
  project.VolumeName = VolumeName().toStdString();
  std::string error;
  const bool ok = SaveProject(path.toStdString(), project, error);
  QApplication::restoreOverrideCursor();
  // A failed save is reported: the user would otherwise think the
  // compilation safe.
  if (!ok) LogMessageParams(kMsgProjectSaveFailed.Id, {{"<#file>", path.toStdString()}, {"<#error>", error}});
  if (ok) MarkCompilationSaved();
  return ok;
}

void TFormMasterNVX::LoadProjectFile(const QString& path) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  Queue_.IsLoadingProject = true;
  TLoadedProject loaded;
  std::string error;
  const TProjectLoad result = LoadProject(path.toStdString(), loaded, error);
  if (result == TProjectLoad::plLoaded) {
    if (loaded.HasQueue) {
      Queue_.FromTree(loaded.Project.Queue);
      MarkCompilationSaved();
      PendingImportSession_ = 0;
      if (!Queue_.Root()->Children.empty()) QueueStack_->setCurrentWidget(TreeViewQueue_);
      RefreshQueueState(false);
    }
    if (loaded.HasVolumeName) SetVolumeName(Q(loaded.Project.VolumeName));
  } else if (result == TProjectLoad::plFailed) {
    LogMessageParams(kMsgProjectLoadFailed.Id, {{"<#file>", path.toStdString()}, {"<#error>", error}});
  }
  Queue_.IsLoadingProject = false;
  QApplication::restoreOverrideCursor();
}

bool TFormMasterNVX::ActionSaveProject() {
  const QString title = Text(2, 91);
  QString path =
      Options_.AskProjectFileName
          ? Options_.AskProjectFileName(title)
          : QFileDialog::getSaveFileName(this, title, QString(), QStringLiteral("Norvane project (*.nvx)"));
  if (path.isEmpty()) return false;
  if (!path.endsWith(QStringLiteral(".nvx"), Qt::CaseInsensitive)) path += QStringLiteral(".nvx");
  return SaveProjectFile(path);
}

void TFormMasterNVX::ActionLoadProject() {
  const QString path =
      QFileDialog::getOpenFileName(this, Text(2, 89), QString(), QStringLiteral("Norvane project (*.nvx)"));
  if (!path.isEmpty()) LoadProjectFile(path);
}

void TFormMasterNVX::ActionPaste() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  if (data == nullptr || !data->hasUrls()) return;
  QStringList paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  if (paths.size() > 1) paths.append(paths.takeFirst());  // the shell's first path goes last
  AddPaths(paths, false);
}

void TFormMasterNVX::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData() != nullptr && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

// Files dropped on the window outside the tree: as on the tree, without
// scrolling.
void TFormMasterNVX::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  if (paths.size() > 1) paths.append(paths.takeFirst());
  AddPaths(paths, false);
  event->acceptProposedAction();
}

void TFormMasterNVX::ActionAddFilesDirs() {
  const QStringList chosen = SelectFilesDirectories(Catalogue_, Settings_, this);
  if (!chosen.isEmpty()) AddPaths(chosen, true);
}

void TFormMasterNVX::ActionLanguage() {
  QStringList names;
  // The reserved catalogue is written beside the languages but is not one.
  for (const auto& n : Catalogue_.LanguageFileNames())
    if (n != "LANGUAGERESERVED") names << Q(n);
  if (names.isEmpty()) names << QStringLiteral("ENGLISH");
  TFormSelectLanguage chooser(names, this, Q(Catalogue_.LanguageName()));
  if (Options_.RunModal)
    Options_.RunModal(chooser);
  else
    chooser.exec();
  if (chooser.result() == QDialog::Accepted) SetLanguage(chooser.Chosen(), true);
}

void TFormMasterNVX::ActionSettings() {
  // The window shows what the main window's own boxes hold now.
  StoreWindowSettings();
  TSettingsWindowHooks hooks;
  hooks.SetLanguage = [this](const QString& language) { SetLanguage(language, false); };
  // Over the settings window, which stays open: raising the main window
  // as ShowMessageOnTop does would hide it.
  hooks.ShowMessage = [this](const QString& text) {
    if (Options_.ShowMessage) {
      Options_.ShowMessage(text);
      return;
    }
    QWidget* over = QApplication::activeModalWidget();
    QMessageBox::information(over ? over : this, Text(0, 3), text);
  };
  hooks.AddLog = [this](const QString& html) { AddLog(html); };
  hooks.Applied = [this] {
    ApplySettingsToWindow(false);
    DesktopBus_->AutomountInhibit(Settings_.InterceptAutoplay, Text(11, 203));
    SaveAllSettings();
    RefreshQueueState(true);
  };
  EditSettings(Catalogue_, Settings_, this, hooks);
}

void TFormMasterNVX::ActionShowLog(bool show) {
  Settings_.ShowLog = show;
  HtmlViewLog_->setVisible(show);
}

}  // namespace norvane
