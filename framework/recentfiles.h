// The recent-file list: the last files opened successfully, newest first,
// kept in the settings section "Recent File List" as File1, File2, ... (a
// path whose bytes are not UTF-8 as those bytes; framework/filenames.h).
#pragma once

#include <QString>
#include <QStringList>

class QSettings;

class CRecentFileList {
public:
    explicit CRecentFileList(int nSize) : m_nSize(nSize) {}

    // Puts the path at the front; a path already listed moves there; the
    // list keeps its size.
    void Add(const QString& strPathName);
    void Remove(int nIndex);

    int GetSize() const { return m_nSize; }
    int GetCount() const { return static_cast<int>(m_files.size()); }
    const QString& operator[](int nIndex) const { return m_files[nIndex]; }
    // The menu text of entry nIndex: "&1 " and the path as shown ('&' doubled).
    QString GetMenuText(int nIndex) const;

    void ReadList(QSettings& settings);
    void WriteList(QSettings& settings) const;

private:
    int m_nSize;
    QStringList m_files;
};
