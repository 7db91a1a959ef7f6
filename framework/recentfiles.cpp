#include "framework/recentfiles.h"

#include "framework/filenames.h"

#include <QDir>
#include <QSettings>

namespace {

const char kSection[] = "Recent File List";

QString EntryKey(int nIndex) {
    return QStringLiteral("File%1").arg(nIndex + 1);
}

// A path is stored as text; one whose bytes are not UTF-8 as those bytes,
// since the store would write the text's stand-ins for them as U+FFFD.
QVariant StoredPath(const QString& strPath) {
    const QByteArray bytes = EncodeFileName(strPath);
    if (bytes == strPath.toUtf8()) {
        return strPath;
    }
    return bytes;
}

QString PathFromStore(const QVariant& value) {
    if (value.typeId() == QMetaType::QByteArray) {
        return DecodeFileName(value.toByteArray());
    }
    return value.toString();
}

} // namespace

void CRecentFileList::Add(const QString& strPathName) {
    m_files.removeAll(strPathName);
    m_files.prepend(strPathName);
    while (m_files.size() > m_nSize) {
        m_files.removeLast();
    }
}

void CRecentFileList::Remove(int nIndex) {
    if (nIndex >= 0 && nIndex < m_files.size()) {
        m_files.removeAt(nIndex);
    }
}

QString CRecentFileList::GetMenuText(int nIndex) const {
    QString strPath = QDir::toNativeSeparators(DisplayFileName(m_files[nIndex]));
    strPath.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return QStringLiteral("&%1 %2").arg(nIndex + 1).arg(strPath);
}

void CRecentFileList::ReadList(QSettings& settings) {
    m_files.clear();
    settings.beginGroup(QString::fromLatin1(kSection));
    for (int i = 0; i < m_nSize; ++i) {
        const QString strPath = PathFromStore(settings.value(EntryKey(i)));
        if (!strPath.isEmpty() && !m_files.contains(strPath)) {
            m_files.append(strPath);
        }
    }
    settings.endGroup();
}

void CRecentFileList::WriteList(QSettings& settings) const {
    settings.remove(QString::fromLatin1(kSection));
    settings.beginGroup(QString::fromLatin1(kSection));
    for (int i = 0; i < m_files.size(); ++i) {
        settings.setValue(EntryKey(i), StoredPath(m_files[i]));
    }
    settings.endGroup();
}
