// The import window: copies recipes from other recipe files (the source)
// into the file open in the main window: the source's current recipe, all
// of its recipes, or all recipes of several files chosen in the file list.
// Name clashes follow the rule chosen in rg1, names compared without regard
// to case; every category value the main file does not know yet is added.
#pragma once

#include "app/RecipeCopy.h"

#include <QDialog>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace smulo::app {

class TDBGrid;
class TForm1;
class TRecipeFile;

class TFormImport : public QDialog {
    Q_OBJECT
public:
    // `parent` is the main window, whose recipe file is the target.
    explicit TFormImport(QWidget *parent = nullptr);
    ~TFormImport() override;

    // The open source's path (empty: none).
    QString FileName() const;
    TRecipeFile &Source() { return *source_; }
    TClashRule Rule() const;
    void SetRule(TClashRule rule);
    bool Busy() const { return busy_; }
    // The folder the lists show.
    QString Folder() const { return folder_; }
    void SetFolder(const QString &folder);
    QListWidget *FileList() const { return flb1_; }

    // Makes `path` the source; false when it is not (missing, the main
    // window's own file, or not a recipe file, which is reported).
    bool OpenBestand(const QString &path);
    void Sluitbestand();
    void VoegEenToe();
    void VoegAllesToe();
    // Copies the source's current recipe; false when it was not copied.
    bool Voegtoe();
    void Telrecords();
    void flb1ListBoxClick();
    void bsSkinButton4Click();
    void bsSkinButton5Click();
    void FormActivate();
    void FormClose();

    bool SuspendFile();
    void ResumeFile();

    int NotCopied() const { return notCopied_; }
    // Runs between two recipes of ">>" (tests press "Stop" here).
    std::function<void(int copied)> OnRecipeCopied;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    TEventPump pump_; // events during a transfer
    TForm1 *Main() const;
    bool MainOpen() const;
    void ShowSource();
    void FillLists();
    void ReportProblems(const QStringList &problems);
    bool RequestClose();
    // ">>" for the open source; false when it could not start.
    bool TransferAll();

    std::unique_ptr<TRecipeFile> source_;
    QLineEdit *bsSkinDirectoryEdit1_ = nullptr;
    QListWidget *bsSkinDirectoryListBox1_ = nullptr;
    QListWidget *flb1_ = nullptr;
    TDBGrid *sourceGrid_ = nullptr;
    TDBGrid *mainGrid_ = nullptr;
    QLabel *sourceLabel_ = nullptr;
    QLabel *LabelIm_ = nullptr;
    QLabel *LabelAct_ = nullptr;
    QRadioButton *rules_[3] = {};
    QPushButton *stopButton_ = nullptr;
    QString folder_;
    bool busy_ = false;
    bool stop_ = false;
    bool closeAfterTransfer_ = false;
    int notCopied_ = 0;
};

} // namespace smulo::app
