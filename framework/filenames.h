// File names as the system gives them: bytes, normally UTF-8, but any bytes
// but '/' and NUL are allowed, and names from old archives, other systems or
// Latin-1 days are often not UTF-8 ("lat\xE9.dat").
//
// Qt 6 cannot carry such a name: QFile::decodeName turns each stray byte
// into U+FFFD (and drops a leading byte-order mark), encodeName gives
// "\xEF\xBF\xBD" back, and the file is then not found. Inside the program a
// file name is therefore a QString in which a byte that is not part of
// well-formed UTF-8 is the lone surrogate U+DC80 to U+DCFF (the byte plus
// 0xDC00; the rule of rules/pathtext.h, which the tool writes paths by), so that
// EncodeFileName(DecodeFileName(b)) == b for every b; well-formed UTF-8 decodes as UTF-8. A lone
// surrogate is never shown: DisplayFileName gives the text to show.
#pragma once

#include <QByteArray>
#include <QString>

class QUrl;

// The name for the program, from the system's bytes.
QString DecodeFileName(const QByteArray& bytes);
// The system's bytes of a name from DecodeFileName (or any text).
QByteArray EncodeFileName(const QString& strName);
// The name as the user sees it: what QFile::decodeName makes of its bytes
// (a byte that is not UTF-8 shows as U+FFFD).
QString DisplayFileName(const QString& strName);

// The local file a "file:" URL names, with the bytes of its path kept (the
// file dialog's answer, a dropped file); an empty string for any other URL.
QString FileNameFromUrl(const QUrl& url);

// strName made absolute against the working directory, read as bytes too,
// with "." and ".." resolved as text.
QString FullFileName(const QString& strName);
