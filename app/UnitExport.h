// The export window: copies the main window's current recipe, or every
// recipe its list shows, into another recipe file (the target), new or
// existing. Name clashes follow the rule chosen in rg1; category values the
// target does not know yet are added to its category tables.
#pragma once

#include "app/RecipeCopy.h"

#include <QDialog>
#include <memory>

class QLabel;
class QPushButton;
class QRadioButton;

namespace smulo::app {

class TDBGrid;
class TForm1;
class TRecipeFile;

class TFormExport : public QDialog {
    Q_OBJECT
public:
    // `parent` is the main window, whose recipe list is the source.
    explicit TFormExport(QWidget *parent = nullptr);
    ~TFormExport() override;

    // The open target's path (empty: none).
    QString FileName() const;
    TRecipeFile &Target() { return *target_; }
    TClashRule Rule() const;
    void SetRule(TClashRule rule);
    bool Busy() const { return !stop_; }

    void NieuwBestand();
    void OpenBestand();
    void Sluitbestand();
    void VoegEenToe();
    void VoegAllesToe();
    // Copies the main window's current recipe; false when it was not copied.
    bool Voegtoe();
    void TelRecords();
    void bsSkinButton5Click();
    void FormActivate();

    // Lets go of the target for a while (the main window compacts that
    // file) and takes it up again; true when there was one to let go.
    bool SuspendFile();
    void ResumeFile();

    // Recipes not copied since the last transfer began because the target
    // refused them or its recipe table differs from the main file's.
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
    void ShowTarget();
    void ReportNotCopied();
    bool RequestClose();

    std::unique_ptr<TRecipeFile> target_;
    TDBGrid *sourceGrid_ = nullptr;
    TDBGrid *targetGrid_ = nullptr;
    QLabel *sourceCount_ = nullptr;
    QLabel *targetLabel_ = nullptr;
    QLabel *targetCount_ = nullptr;
    QRadioButton *rules_[3] = {};
    QPushButton *stopButton_ = nullptr;
    bool stop_ = true; // true when no transfer of all recipes runs
    bool closeAfterTransfer_ = false;
    bool sameFields_ = true;
    int notCopied_ = 0;
};

} // namespace smulo::app
