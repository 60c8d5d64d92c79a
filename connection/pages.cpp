/*
 * Walks the loaded objects with dl_iterate_phdr() and advises the kernel to drop the pages of
 * their loadable segments that are not writable.
 */
#include "pages.h"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {
int drop(dl_phdr_info *info, size_t, void *) {
  static const uintptr_t page = sysconf(_SC_PAGESIZE);
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W)) continue;
    // madvise() wants a page-aligned start: with 4096-byte pages, 0x1234 becomes 0x1000.
    uintptr_t start = (info->dlpi_addr + ph.p_vaddr) & ~(page - 1);
    uintptr_t end = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
    // Advice only: the pages stay valid whatever it does.
    madvise(reinterpret_cast<void *>(start), end - start, MADV_DONTNEED);
  }
  return 0;
}
}  // namespace

void dropcode() { dl_iterate_phdr(drop, nullptr); }
