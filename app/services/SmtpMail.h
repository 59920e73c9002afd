// Sending one message with one attached file through an SMTP server
// (libcurl), and the header texts that go with it.
//
// The account's user name and password are never sent in clear: on the
// submission ports the connection is upgraded with STARTTLS and the upgrade
// is required (a server that does not offer it receives no credentials and
// no message); on port 465 the connection is TLS from the start. The
// server's certificate and name are verified. Time-outs bound every step, so
// a dead server costs the user at most a minute or two.
//
// Header values from recipe names and address fields are cleaned of control
// characters; text outside ASCII is encoded (RFC 2047 for headers, RFC 2231
// for the attachment's file name).
#pragma once

#include <QString>
#include <QStringList>

namespace smulo::app {

struct TSmtpMessage {
    QString Server;      // "host" or "host:port" (default port 25)
    QString UserName;
    QString Password;
    QString FromAddress;
    QString FromName;
    QString Subject;
    QString Body;        // lines separated by "\n"
    QString Recipients;  // one or more addresses, separated by "," or ";"
    QString AttachmentPath;
};

struct TSmtpServer {
    QString Host;
    int Port = 25;
    bool ImplicitTls = false; // port 465
    bool Valid = false;
};

// "host", "host:port" or "[v6-address]:port"; Valid is false for an empty
// host or a port that is not a number from 1 to 65535.
TSmtpServer ParseSmtpServer(const QString &server);
// The addresses of an address field, each on its own, without blanks.
QStringList SplitRecipients(const QString &field);
// `text` without control characters (line breaks become blanks).
QString HeaderSafe(const QString &text);
// `text` as a header value: as it is when ASCII, else RFC 2047 encoded words.
QByteArray EncodeHeaderText(const QString &text);
// The Content-Disposition value of an attachment named `fileName`.
QByteArray AttachmentDisposition(const QString &fileName);

// Sends `message`. Raises smulo::Exception with a Dutch message when the
// message was not accepted by the server; returns only after it was.
void SendSmtpMail(const TSmtpMessage &message);

// Tests trust their own certificate authority: a PEM file that replaces the
// system's trusted certificates (empty: the system's).
void SetSmtpCaFile(const QString &fileName);

} // namespace smulo::app
