// A file descriptor that closes itself.
#pragma once

#include <utility>

#include <unistd.h>

class CFd {
public:
    explicit CFd(int nFd = -1) : m_nFd(nFd) {}
    CFd(CFd&& other) noexcept : m_nFd(std::exchange(other.m_nFd, -1)) {}
    CFd& operator=(CFd&& other) noexcept {
        std::swap(m_nFd, other.m_nFd);
        return *this;
    }
    ~CFd() {
        if (m_nFd >= 0) {
            ::close(m_nFd);
        }
    }
    int Get() const { return m_nFd; }

private:
    int m_nFd;
};
