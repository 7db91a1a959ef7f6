/*
 * Converts file names between the system's bytes and the program's QString without losing bytes
 * that are not UTF-8. Decoding and encoding are a matched pair around the escape range U+DC80 to
 * U+DCFF. The URL and working-directory functions decode through the same path, so their results
 * can be encoded back to the exact bytes.
 */
#include "framework/filenames.h"

#include "rules/pathtext.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

// The range starts at 0x80 because a byte below that is ASCII and so is well-formed UTF-8 by
// itself.
bool IsEscape(QChar c) {
    return c.unicode() >= kStrayByteBase + 0x80 && c.unicode() <= kStrayByteBase + 0xFF;
}

} // namespace

QString DecodeFileName(const QByteArray& bytes) {
    std::string_view rest(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    QString strName;
    strName.reserve(bytes.size());
    while (!rest.empty()) {
        const PathChar c = DecodePathChar(rest);
        strName += QChar::fromUcs4(c.cp);
        rest.remove_prefix(c.nLength);
    }
    return strName;
}

QByteArray EncodeFileName(const QString& strName) {
    QByteArray bytes;
    bytes.reserve(strName.size());
    qsizetype nRunStart = 0;
    for (qsizetype i = 0; i < strName.size(); ++i) {
        const QChar c = strName[i];
        // The low half of a pair can fall in the escape range: U+1F480 is D83D DC80, and without
        // this test its second half would be written as the byte 0x80.
        if (c.isHighSurrogate() && i + 1 < strName.size() && strName[i + 1].isLowSurrogate()) {
            ++i; // a pair is one character, never an escape
            continue;
        }
        if (!IsEscape(c)) {
            continue;
        }
        // Text since the last escape goes out as UTF-8, then the raw byte. For "lat", U+DCE9,
        // ".dat" that gives "lat", the byte E9 and, after the loop, ".dat".
        bytes += QStringView(strName).mid(nRunStart, i - nRunStart).toUtf8();
        bytes += static_cast<char>(c.unicode() - kStrayByteBase);
        nRunStart = i + 1;
    }
    bytes += QStringView(strName).mid(nRunStart).toUtf8();
    return bytes;
}

QString DisplayFileName(const QString& strName) {
    return QFile::decodeName(EncodeFileName(strName));
}

QString FileNameFromUrl(const QUrl& url) {
    if (!url.isLocalFile() || !(url.host().isEmpty() || url.host() == QLatin1String("localhost"))) {
        return QString();
    }
    // The encoded path keeps a byte that is not UTF-8 as "%E9"; the decoded
    // forms (toLocalFile) would have made it U+FFFD already.
    return DecodeFileName(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

QString FullFileName(const QString& strName) {
    if (QDir::isAbsolutePath(strName)) {
        return QDir::cleanPath(strName);
    }
    std::error_code error;
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    const QString strDirectory =
        error ? QDir::currentPath() : DecodeFileName(QByteArray::fromStdString(cwd.native()));
    return QDir::cleanPath(strDirectory + QLatin1Char('/') + strName);
}
