#include "framework/filenames.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <filesystem>
#include <system_error>

namespace {

constexpr char16_t kEscapeBase = 0xDC00; // a stray byte b is U+DC00 + b (b >= 0x80)

bool IsEscape(QChar c) {
    return c.unicode() >= kEscapeBase + 0x80 && c.unicode() <= kEscapeBase + 0xFF;
}

// The character of the well-formed UTF-8 sequence at p (of n bytes left)
// and its length, or a length of 0 when the byte there starts none: no
// overlong forms, no surrogates, nothing above U+10FFFF.
struct Sequence {
    char32_t cp = 0;
    qsizetype nLength = 0;
};

Sequence ReadSequence(const unsigned char* p, qsizetype n) {
    const unsigned char c = p[0];
    if (c < 0x80) {
        return {c, 1};
    }
    Sequence seq;
    unsigned char nSecondLow = 0x80;
    unsigned char nSecondHigh = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        seq = {c & 0x1Fu, 2};
    } else if (c >= 0xE0 && c <= 0xEF) {
        seq = {c & 0x0Fu, 3};
        nSecondLow = c == 0xE0 ? 0xA0 : 0x80;
        nSecondHigh = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        seq = {c & 0x07u, 4};
        nSecondLow = c == 0xF0 ? 0x90 : 0x80;
        nSecondHigh = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {};
    }
    if (n < seq.nLength || p[1] < nSecondLow || p[1] > nSecondHigh) {
        return {};
    }
    for (qsizetype i = 1; i < seq.nLength; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return {};
        }
        seq.cp = seq.cp << 6 | (p[i] & 0x3Fu);
    }
    return seq;
}

} // namespace

QString DecodeFileName(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    QString strName;
    strName.reserve(n);
    for (qsizetype i = 0; i < n;) {
        const Sequence seq = ReadSequence(p + i, n - i);
        if (seq.nLength == 0) {
            strName += QChar(static_cast<char16_t>(kEscapeBase + p[i]));
            ++i;
            continue;
        }
        strName += QChar::fromUcs4(seq.cp);
        i += seq.nLength;
    }
    return strName;
}

QByteArray EncodeFileName(const QString& strName) {
    QByteArray bytes;
    bytes.reserve(strName.size());
    qsizetype nRunStart = 0;
    for (qsizetype i = 0; i < strName.size(); ++i) {
        const QChar c = strName[i];
        if (c.isHighSurrogate() && i + 1 < strName.size() && strName[i + 1].isLowSurrogate()) {
            ++i; // a pair is one character, never an escape
            continue;
        }
        if (!IsEscape(c)) {
            continue;
        }
        bytes += QStringView(strName).mid(nRunStart, i - nRunStart).toUtf8();
        bytes += static_cast<char>(c.unicode() - kEscapeBase);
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
