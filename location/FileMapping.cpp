/*
 * Owns a file descriptor and a read-only private mapping, each released once: -1 or a null base
 * means empty, and a move hands the resource over and leaves the source empty.
 */
#include "location/FileMapping.h"

#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace ardentia {

UniqueFd::~UniqueFd() {
    if (m_fd >= 0)
        ::close(m_fd);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        // release leaves other at -1, so its destructor closes nothing.
        m_fd = other.release();
    }
    return *this;
}

int UniqueFd::release() {
    return std::exchange(m_fd, -1);
}

MappedView::MappedView(int fd, std::size_t size) {
    void* base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // On failure the view stays empty with size 0, which valid() reports.
    if (base != MAP_FAILED) {
        m_base = static_cast<const std::uint8_t*>(base);
        m_size = size;
    }
}

MappedView::~MappedView() {
    reset();
}

MappedView::MappedView(MappedView&& other) noexcept
    : m_base(std::exchange(other.m_base, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

MappedView& MappedView::operator=(MappedView&& other) noexcept {
    if (this != &other) {
        reset();
        m_base = std::exchange(other.m_base, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

// Clearing both fields after munmap keeps a later destructor or move assignment from unmapping
// twice.
void MappedView::reset() {
    if (m_base)
        ::munmap(const_cast<std::uint8_t*>(m_base), m_size);
    m_base = nullptr;
    m_size = 0;
}

} // namespace ardentia
