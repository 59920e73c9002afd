/*
 * Sends one message with one attached file through libcurl's SMTP support and builds the header
 * texts it needs. ParseSmtpServer, SplitRecipients and the header helpers turn the user's fields
 * into bytes that cannot break a header line. SendSmtpMail checks those fields before any network
 * step, then sets up one easy handle with TLS required, certificate checks, time limits, a
 * recipient list, headers and a two-part MIME body, and performs it once. The certificate file set
 * by SetSmtpCaFile is process-wide and read on each send. A failure of any step becomes an
 * Exception, and curl codes are mapped to Dutch texts by MessageFor.
 */
#include "app/services/SmtpMail.h"

#include "app/db/QtText.h"
#include "platform/core/Exception.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

#include <curl/curl.h>
#include <memory>
#include <string>

namespace smulo::app {
namespace {

// A function-local static, built on first use: SetSmtpCaFile writes it and every send reads it, so
// one setting serves all later sends. While it is empty, CURLOPT_CAINFO is not set and curl keeps
// its own default store.
QString &CaFile()
{
    static QString file;
    return file;
}

constexpr long kConnectTimeoutSeconds = 20;
// A stalled transfer (under 1 byte per second for this long) is given up.
constexpr long kStallSeconds = 30;
// Bounds the whole transfer, upload of the attachment included, on top of the connect and stall
// limits.
constexpr long kTotalTimeoutSeconds = 180;

// Only code points up to 0x7E count, so DEL and all non-ASCII text fail. Callers pass HeaderSafe
// output, which has no control characters left.
bool IsAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() > 0x7E)
            return false;
    return true;
}

// One deleter type with three overloads lets every owned curl object use the same unique_ptr
// pattern; curl_slist_free_all frees the whole chain.
struct TCurlDeleter {
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_mime *mime) const { curl_mime_free(mime); }
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

// Messages carry engine text (Windows-1252), as every error the
// general error display shows.
[[noreturn]] void Fail(const QString &message)
{
    throw Exception(ToEngineText(message));
}

class TSlist {
public:
    // On failure curl_slist_append returns null and leaves the old list intact, so list_ still
    // owns it and frees it.
    void Append(const QByteArray &line)
    {
        curl_slist *grown = curl_slist_append(list_.get(), line.constData());
        if (!grown)
            throw Exception("Onvoldoende geheugen voor het bericht.");
        // For a non-empty list the returned head is the same pointer list_ already holds; reset
        // without release would free the list that grown still heads.
        list_.release();
        list_.reset(grown);
    }
    curl_slist *Get() const { return list_.get(); }

private:
    // Get hands out this pointer without giving up ownership, so each TSlist must outlive
    // curl_easy_perform.
    std::unique_ptr<curl_slist, TCurlDeleter> list_;
};

// Known codes get a text naming the server. Any other code falls back to curl's own wording, plus
// the error-buffer detail in parentheses when curl wrote one.
QString MessageFor(CURLcode code, const QString &server, const char *detail)
{
    switch (code) {
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral("De server %1 biedt geen beveiligde verbinding (STARTTLS) aan. Gebruikersnaam, "
                              "wachtwoord en recept zijn niet verstuurd.")
            .arg(server);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return QStringLiteral("Het certificaat van de server %1 kan niet worden vertrouwd. Er is niets verstuurd.")
            .arg(server);
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("Er kan geen beveiligde verbinding met de server %1 worden gemaakt. Er is niets "
                              "verstuurd.")
            .arg(server);
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("De server %1 is niet gevonden.").arg(server);
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("Er kan geen verbinding met de server %1 worden gemaakt.").arg(server);
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("De server %1 antwoordt niet op tijd.").arg(server);
    case CURLE_LOGIN_DENIED:
        return QStringLiteral("De server %1 weigert de gebruikersnaam of het wachtwoord.").arg(server);
    case CURLE_READ_ERROR:
        return QStringLiteral("Het receptbestand kan niet worden gelezen.");
    default:
        break;
    }
    QString text = QStringLiteral("Het versturen is mislukt: ") + QString::fromUtf8(curl_easy_strerror(code));
    if (detail && *detail)
        text += QStringLiteral(" (") + QString::fromUtf8(detail).trimmed() + u')';
    return text;
}

// An empty name gives just "<address>". An ASCII name is quoted with backslash and quote escaped,
// so a"b becomes "a\"b" <address>. Any other name becomes encoded words.
QByteArray Mailbox(const QString &name, const QString &address)
{
    const QString cleanName = HeaderSafe(name).trimmed();
    const QByteArray angle = "<" + HeaderSafe(address).trimmed().toUtf8() + ">";
    if (cleanName.isEmpty())
        return angle;
    if (IsAscii(cleanName)) {
        QString quoted = cleanName;
        quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        return "\"" + quoted.toUtf8() + "\" " + angle;
    }
    return EncodeHeaderText(cleanName) + " " + angle;
}

} // namespace

// Each early return leaves Valid false. A bracketed host keeps its brackets. Otherwise only a
// single colon splits host from port, so a bare IPv6 text with several colons stays whole on port
// 25.
TSmtpServer ParseSmtpServer(const QString &server)
{
    TSmtpServer result;
    QString text = server.trimmed();
    QString port;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return result;
        result.Host = text.left(close + 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                return result;
            port = rest.mid(1);
        }
    } else {
        const qsizetype colon = text.lastIndexOf(u':');
        if (colon >= 0 && text.indexOf(u':') == colon) {
            result.Host = text.left(colon);
            port = text.mid(colon + 1);
        } else {
            result.Host = text;
        }
    }
    // A trailing colon with nothing after it still enters here, so "mail:" fails toInt and stays
    // invalid. "mail:587" gives port 587, and "mail:465" also sets ImplicitTls.
    if (!port.isEmpty() || text.endsWith(u':')) {
        bool ok = false;
        const int number = port.toInt(&ok, 10);
        if (!ok || number < 1 || number > 65535)
            return result;
        result.Port = number;
    }
    // Spaces, slashes, "@" and other characters make Valid false, so the host cannot add a path or
    // user part to the URL built in SendSmtpMail.
    static const QRegularExpression hostCharacters(QStringLiteral("^[A-Za-z0-9.\\-_\\[\\]:]+$"));
    result.ImplicitTls = result.Port == 465;
    result.Valid = !result.Host.isEmpty() && hostCharacters.match(result.Host).hasMatch();
    return result;
}

QStringList SplitRecipients(const QString &field)
{
    // Blanks also separate, so "<a>; b" yields "a" and "b".
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    QStringList result;
    for (const QString &part : field.split(separators, Qt::SkipEmptyParts)) {
        QString address = HeaderSafe(part).trimmed();
        // Brackets are removed only when both ends have one.
        if (address.startsWith(u'<') && address.endsWith(u'>'))
            address = address.mid(1, address.size() - 2);
        if (!address.isEmpty())
            result.append(address);
    }
    return result;
}

// CR, LF and tab become blanks. Other C0 controls, DEL, the C1 range 0x80 to 0x9F and the line and
// paragraph separators are dropped, so a value can never start a new header line.
QString HeaderSafe(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == u'\n' || u == u'\t')
            result += u' ';
        else if (u >= 0x20 && u != 0x7F && !(u >= 0x80 && u < 0xA0) && u != 0x2028 && u != 0x2029)
            result += c;
    }
    return result;
}

// Chunks hold at most 45 UTF-8 bytes, which base64 turns into 60 characters. With the 12
// characters of "=?UTF-8?B?" and "?=" that makes 72, within 75. Each later word goes on a folded
// line after CRLF and a blank.
QByteArray EncodeHeaderText(const QString &text)
{
    const QString clean = HeaderSafe(text);
    if (IsAscii(clean))
        return clean.toUtf8();
    // Encoded words of at most 75 characters, never splitting a character.
    QByteArray result;
    QByteArray chunk;
    auto flush = [&] {
        if (chunk.isEmpty())
            return;
        if (!result.isEmpty())
            result += "\r\n ";
        result += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (qsizetype i = 0; i < clean.size(); ++i) {
        QString one = clean.at(i);
        // A surrogate pair is taken as one character, so its four UTF-8 bytes never straddle two
        // words.
        if (clean.at(i).isHighSurrogate() && i + 1 < clean.size())
            one += clean.at(++i);
        const QByteArray bytes = one.toUtf8();
        if (chunk.size() + bytes.size() > 45)
            flush();
        chunk += bytes;
    }
    flush();
    return result;
}

QByteArray AttachmentDisposition(const QString &fileName)
{
    const QString clean = HeaderSafe(fileName);
    // Plain form only when no escaping is needed. Otherwise the RFC 2231 form is used: "é.txt"
    // gives filename*=UTF-8''%C3%A9.txt, with alphanumerics and the kept marks left as they are.
    bool plain = IsAscii(clean) && !clean.contains(u'"') && !clean.contains(u'\\');
    if (plain)
        return "attachment; filename=\"" + clean.toUtf8() + "\"";
    static const QByteArray kept = "!#$&+-.^_`|~";
    return "attachment; filename*=UTF-8''" + clean.toUtf8().toPercentEncoding(kept);
}

void SetSmtpCaFile(const QString &fileName)
{
    CaFile() = fileName;
}

void SendSmtpMail(const TSmtpMessage &message)
{
    // Initialised once per process by the static's first use. A failed start is remembered, so
    // every later call throws.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised)
        throw Exception("De mailfuncties kunnen niet worden gestart.");

    // All checks come before the handle exists, so invalid input never opens a connection.
    const TSmtpServer server = ParseSmtpServer(message.Server);
    if (!server.Valid)
        Fail(QStringLiteral("De SMTP server \"%1\" is geen geldige naam; gebruik server of server:poort.")
                            .arg(HeaderSafe(message.Server)));
    const QStringList recipients = SplitRecipients(message.Recipients);
    if (recipients.isEmpty())
        throw Exception("Er is geen ontvanger opgegeven.");
    if (!QFileInfo(message.AttachmentPath).isFile())
        throw Exception("Kan het receptbestand niet vinden.");

    std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
    if (!curl)
        throw Exception("De mailfuncties kunnen niet worden gestart.");
    CURL *c = curl.get();
    const QByteArray url = (server.ImplicitTls ? "smtps://" : "smtp://") + server.Host.toUtf8() + ":" +
                           QByteArray::number(server.Port);
    const QByteArray user = message.UserName.toUtf8();
    const QByteArray password = message.Password.toUtf8();
    const QByteArray from = "<" + HeaderSafe(message.FromAddress).trimmed().toUtf8() + ">";
    const QByteArray caFile = QFile::encodeName(CaFile());

    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    // TLS is required on every connection. A plain server that offers no STARTTLS ends with
    // CURLE_USE_SSL_FAILED before credentials go out.
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
    curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // Below 1 byte per second for kStallSeconds, the transfer is aborted as a time-out.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
    // Keeps libcurl from using signals, which would disturb other threads of the application.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");

    TSlist rcpt;
    for (const QString &recipient : recipients)
        rcpt.Append("<" + recipient.toUtf8() + ">");
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.Get());

    TSlist headers;
    headers.Append("Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1());
    headers.Append("From: " + Mailbox(message.FromName, message.FromAddress));
    QByteArray to = "To: ";
    for (qsizetype i = 0; i < recipients.size(); ++i)
        to += (i ? ", <" : "<") + recipients[i].toUtf8() + ">";
    headers.Append(to);
    headers.Append("Subject: " + EncodeHeaderText(message.Subject));
    // With a MIME post, libcurl sends this list as the mail's top-level headers.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.Get());

    std::unique_ptr<curl_mime, TCurlDeleter> mime(curl_mime_init(c));
    QString body = message.Body;
    // Every line end becomes LF first and then CRLF, so "a\rb\r\nc" ends up as "a\r\nb\r\nc" and
    // no CR is doubled.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    const QByteArray bodyBytes = body.replace(u'\n', QStringLiteral("\r\n")).toUtf8();
    curl_mimepart *text = curl_mime_addpart(mime.get());
    curl_mime_data(text, bodyBytes.constData(), static_cast<size_t>(bodyBytes.size()));
    curl_mime_type(text, "text/plain; charset=UTF-8");
    curl_mime_encoder(text, "quoted-printable");

    curl_mimepart *file = curl_mime_addpart(mime.get());
    const QByteArray path = QFile::encodeName(message.AttachmentPath);
    if (curl_mime_filedata(file, path.constData()) != CURLE_OK)
        throw Exception("Kan het receptbestand niet vinden.");
    // Clears the name curl would take from the path, so only the Content-Disposition header below
    // names the file.
    curl_mime_filename(file, nullptr); // the disposition below names it
    curl_mime_type(file, "application/octet-stream");
    curl_mime_encoder(file, "base64");
    TSlist partHeaders;
    partHeaders.Append("Content-Disposition: " + AttachmentDisposition(QFileInfo(message.AttachmentPath).fileName()));
    // The last argument 0 leaves ownership with partHeaders, which lives until the function
    // returns, after the perform.
    curl_mime_headers(file, partHeaders.Get(), 0);
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());

    // Zeroed, so MessageFor sees an empty detail when curl writes none.
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK)
        Fail(MessageFor(code, server.Host, detail));
}

} // namespace smulo::app
