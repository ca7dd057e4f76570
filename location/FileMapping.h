#pragma once
// Owners of a read-only file descriptor and of a read-only mapping of a whole file, so that the
// IP data file reader releases each exactly once on every path.

#include <cstddef>
#include <cstdint>

namespace ardentia {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release();

private:
    int m_fd = -1;
};

class MappedView {
public:
    MappedView() = default;
    // Maps size bytes of fd from offset 0, read-only; check valid() for failure.
    MappedView(int fd, std::size_t size);
    ~MappedView();
    MappedView(MappedView&& other) noexcept;
    MappedView& operator=(MappedView&& other) noexcept;
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;

    const std::uint8_t* data() const { return m_base; }
    std::size_t size() const { return m_size; }
    bool valid() const { return m_base != nullptr; }

private:
    void reset();

    const std::uint8_t* m_base = nullptr;
    std::size_t m_size = 0;
};

} // namespace ardentia
