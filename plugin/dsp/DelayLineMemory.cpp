#include "DelayLineMemory.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#if defined(__linux__)
    #include <sys/mman.h>
    #include <unistd.h>
#endif

DelayLineMemory::~DelayLineMemory() { release(); }

DelayLineMemory::DelayLineMemory (DelayLineMemory&& other) noexcept { *this = std::move (other); }

DelayLineMemory& DelayLineMemory::operator= (DelayLineMemory&& other) noexcept
{
    if (this != &other)
    {
        release();
        // A vector's storage stays where it is when the vector moves, and so do the mapped rings:
        // the line pointers stay valid.
        std::copy (std::begin (other.lines), std::end (other.lines), std::begin (lines));
        addressable = std::exchange (other.addressable, 0);
        ring = std::exchange (other.ring, 0);
        mapped = std::exchange (other.mapped, nullptr);
        mappedBytes = std::exchange (other.mappedBytes, 0);
        plain = std::move (other.plain);
        other.plain.clear();
        std::fill (std::begin (other.lines), std::end (other.lines), nullptr);
    }
    return *this;
}

DelayLineStorage DelayLineMemory::allocate (std::size_t ringAtLeast, std::size_t plainLength, DelayLineStorage wanted)
{
    release();
    if (wanted == DelayLineStorage::ring && mapRings (ringAtLeast))
    {
        std::vector<float>().swap (plain);
        return DelayLineStorage::ring;
    }

    plain.assign (numLines * plainLength, 0.0f);
    for (std::size_t ch = 0; ch < numLines; ++ch)
        lines[ch] = plain.data() + ch * plainLength;
    addressable = plainLength;
    ring = 0;
    return DelayLineStorage::plain;
}

bool DelayLineMemory::mapRings (std::size_t ringAtLeast)
{
#if defined(__linux__)
    const auto page = sysconf (_SC_PAGESIZE);
    if (page <= 0 || ringAtLeast == 0)
        return false;
    const auto pageBytes = static_cast<std::size_t> (page);
    const std::size_t ringBytes = (ringAtLeast * sizeof (float) + pageBytes - 1) / pageBytes * pageBytes;

    // One anonymous file holds every ring (a new file is all zeros). Each ring is mapped twice,
    // back to back, into an address range reserved for all of them at once, so that no other mapping
    // can take the place of a second copy. Every page is made present now, so that the audio thread
    // never meets a page fault in them.
    const int file = memfd_create ("vorn-delay-lines", MFD_CLOEXEC);
    if (file < 0)
        return false;
    bool made = ftruncate (file, static_cast<off_t> (numLines * ringBytes)) == 0;
    const std::size_t rangeBytes = 2 * numLines * ringBytes;
    void* const range = made ? mmap (nullptr, rangeBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0) : MAP_FAILED;
    made = range != MAP_FAILED;
    auto* const start = static_cast<std::uint8_t*> (range);
    for (std::size_t ch = 0; made && ch < numLines; ++ch)
        for (std::size_t copy = 0; made && copy < 2; ++copy)
        {
            void* const at = start + (2 * ch + copy) * ringBytes;
            made = mmap (at, ringBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED | MAP_POPULATE, file,
                         static_cast<off_t> (ch * ringBytes)) == at;
        }
    // The mappings keep the file's memory; the descriptor is no longer needed.
    close (file);
    if (! made)
    {
        if (range != MAP_FAILED)
            munmap (range, rangeBytes);
        return false;
    }

    mapped = range;
    mappedBytes = rangeBytes;
    ring = ringBytes / sizeof (float);
    addressable = 2 * ring;
    for (std::size_t ch = 0; ch < numLines; ++ch)
        lines[ch] = reinterpret_cast<float*> (start + 2 * ch * ringBytes);
    return true;
#else
    (void) ringAtLeast;
    return false;
#endif
}

void DelayLineMemory::release() noexcept
{
#if defined(__linux__)
    if (mapped != nullptr)
        munmap (mapped, mappedBytes);
#endif
    mapped = nullptr;
    mappedBytes = 0;
    std::fill (std::begin (lines), std::end (lines), nullptr);
    addressable = 0;
    ring = 0;
}
