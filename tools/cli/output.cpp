#include "tools/cli/output.h"

#include <cstring>

namespace cli {
COutput::COutput(std::FILE* pFile) : m_pFile(pFile), m_buffer(kBlock) {}

COutput::COutput(std::string& text) : m_pText(&text), m_buffer(kBlock) {}

char* COutput::Room(std::size_t nBytes) {
    if (m_buffer.size() - m_nUsed < nBytes) {
        Flush();
        if (m_buffer.size() < nBytes) {
            m_buffer.resize(nBytes);
        }
    }
    return m_buffer.data() + m_nUsed;
}

void COutput::Append(std::string_view text) {
    char* p = Room(text.size());
    std::memcpy(p, text.data(), text.size());
    Written(p + text.size());
}

bool COutput::Flush() {
    if (m_pText != nullptr) {
        m_pText->append(m_buffer.data(), m_nUsed);
        m_nUsed = 0;
        return true;
    }
    if (m_nUsed > 0 && std::fwrite(m_buffer.data(), 1, m_nUsed, m_pFile) != m_nUsed) {
        m_bFailed = true;
    }
    m_nUsed = 0;
    if (std::fflush(m_pFile) != 0) {
        m_bFailed = true;
    }
    return !m_bFailed;
}

char* PutCsvField(char* p, std::string_view text) {
    if (AllPlain(kPlainCsv, text)) {
        return PutText(p, text);
    }
    if (text.find_first_of(",\"") == std::string_view::npos) {
        return PutEscaped(p, text);
    }
    *p++ = '"';
    p = PutEscaped(p, text, true);
    *p++ = '"';
    return p;
}

void WriteMessage(std::FILE* pErr, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text.data(), text.size());
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), pErr);
    std::fflush(pErr);
}

} // namespace cli
