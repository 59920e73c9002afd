// The program entry: the guard against a second copy, the application's
// title and translations, the opening window, and the creation of every
// window in its fixed order. The windows are reachable through Forms() for
// as long as the program runs, like the globals of a desktop program.
#pragma once

#include <QString>
#include <memory>

namespace smulo::app {

class TForm1;
class TForm2;
class TFormBronnen;
class TFormEmailInstellingen;
class TFormMail;
class TFormFont;
class TFormQuery;
class TFormRecepten;
class TFormFoto;
class TFormExport;
class TFormImport;
class TFormAbout;
class TFormRubrieken;
class TFormProgress;
class TFormMakers;

// The windows of the program; null until created.
struct TSmuloForms {
    TForm1 *Form1 = nullptr;
    TFormBronnen *FormBronnen = nullptr;
    TFormEmailInstellingen *FormEmailInstellingen = nullptr;
    TFormMail *FormMail = nullptr;
    TFormFont *FormFont = nullptr;
    TFormQuery *FormQuery = nullptr;
    TFormRecepten *FormRecepten = nullptr;
    TFormFoto *FormFoto = nullptr;
    TFormExport *FormExport = nullptr;
    TFormImport *FormImport = nullptr;
    TFormAbout *FormAbout = nullptr;
    TFormRubrieken *FormRubrieken = nullptr;
    TFormProgress *FormProgress = nullptr;
    TFormMakers *FormMakers = nullptr;
};

TSmuloForms &Forms();

// Owns the windows it creates, in creation order, and destroys them in
// reverse order.
class TSmuloWindows {
public:
    TSmuloWindows();
    ~TSmuloWindows();
    TSmuloWindows(const TSmuloWindows &) = delete;
    TSmuloWindows &operator=(const TSmuloWindows &) = delete;

    // Creates every window in the program's order; `argument` is the first
    // command-line argument (or empty).
    void CreateAll(const QString &programDirectory, const QString &dataDirectory, const QString &argument);

private:
    struct TOwned;
    std::unique_ptr<TOwned> owned_;
};

// The whole program: returns the exit status.
int RunSmulo(int argc, char **argv);

} // namespace smulo::app
