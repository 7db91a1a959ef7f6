#include "framework/recentfiles.h"

#include <QDir>
#include <QSettings>

namespace {

const char kSection[] = "Recent File List";

QString EntryKey(int nIndex) {
    return QStringLiteral("File%1").arg(nIndex + 1);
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
    QString strPath = QDir::toNativeSeparators(m_files[nIndex]);
    strPath.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return QStringLiteral("&%1 %2").arg(nIndex + 1).arg(strPath);
}

void CRecentFileList::ReadList(QSettings& settings) {
    m_files.clear();
    settings.beginGroup(QString::fromLatin1(kSection));
    for (int i = 0; i < m_nSize; ++i) {
        const QString strPath = settings.value(EntryKey(i)).toString();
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
        settings.setValue(EntryKey(i), m_files[i]);
    }
    settings.endGroup();
}
