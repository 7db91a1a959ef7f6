#include "framework/strings.h"

#include "framework/resources.h"

QString LoadString(int nID) {
    const char* szText = res::FindString(nID);
    return szText ? QString::fromLatin1(szText) : QString();
}

QString LoadPrompt(int nID) {
    const QString strText = LoadString(nID);
    return strText.left(strText.indexOf(QLatin1Char('\n')));
}

QString LoadStringField(int nID, int nIndex) {
    const QStringList fields = LoadString(nID).split(QLatin1Char('\n'));
    return nIndex >= 0 && nIndex < fields.size() ? fields[nIndex] : QString();
}
