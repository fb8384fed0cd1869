// POSIX: the launcher's own file where /proc cannot show it (a chroot without it,
// a masked /proc). The file the system was asked to start, or argv[0], is taken
// only when it holds the very image that runs, and it is held open from then on,
// so that the child starts from that file even when its path changes meanwhile.
#include "platform/posix/internal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h> // dl_iterate_phdr
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h> // getauxval(AT_EXECFN)
#include <sys/stat.h>
#include <unistd.h>

namespace {

int own_image = -1;
char own_image_path[PATH_MAX + 1];

struct running_image {
    ElfW(Addr) bias = 0;
    const ElfW(Phdr) *headers = nullptr;
    ElfW(Half) count = 0;
};

// The first object dl_iterate_phdr visits is the main program.
int take_main_program(struct dl_phdr_info *info, size_t, void *data) {
    running_image *image = static_cast<running_image *>(data);
    image->bias = info->dlpi_addr;
    image->headers = info->dlpi_phdr;
    image->count = info->dlpi_phnum;
    return 1;
}

// Compares the running image's own bytes, which under AddressSanitizer hold the
// red zones it puts between globals too: read here as the file holds them.
__attribute__((no_sanitize("address"))) bool image_bytes_equal(const char *file, const char *image,
                                                               size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (file[i] != image[i]) {
            return false;
        }
    }
    return true;
}

// Whether count bytes of the file at offset equal those in memory at address.
bool file_bytes_equal(int fd, uint64_t offset, const void *address, size_t count) {
    char buffer[4096];
    while (count > 0) {
        size_t part = count < sizeof buffer ? count : sizeof buffer;
        ssize_t got = pread(fd, buffer, part, static_cast<off_t>(offset));
        if (got != static_cast<ssize_t>(part) ||
            !image_bytes_equal(buffer, static_cast<const char *>(address), part)) {
            return false;
        }
        address = static_cast<const char *>(address) + part;
        offset += part;
        count -= part;
    }
    return true;
}

// Whether the file open at fd holds the image this process runs: the same ELF and
// program headers, and the same first and last page of every segment mapped
// without write access (the relocated ones differ from their file by design). The
// payload's segment ends with its frame's checksum and its length field, so a
// launcher of the same build with other files is told apart too.
bool holds_running_image(int fd) {
    running_image image;
    dl_iterate_phdr(take_main_program, &image);
    const ElfW(Ehdr) *header = nullptr;
    for (ElfW(Half) i = 0; i < image.count; ++i) {
        const ElfW(Phdr) &segment = image.headers[i];
        if (segment.p_type == PT_LOAD && segment.p_offset == 0) {
            header = reinterpret_cast<const ElfW(Ehdr) *>(image.bias + segment.p_vaddr);
        }
    }
    if (header == nullptr || !file_bytes_equal(fd, 0, header, sizeof *header) ||
        !file_bytes_equal(fd, header->e_phoff, image.headers, image.count * sizeof(ElfW(Phdr)))) {
        return false;
    }
    const size_t page = 4096;
    for (ElfW(Half) i = 0; i < image.count; ++i) {
        const ElfW(Phdr) &segment = image.headers[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0 ||
            (segment.p_flags & PF_R) == 0 || segment.p_filesz == 0) {
            continue;
        }
        const char *start = reinterpret_cast<const char *>(image.bias + segment.p_vaddr);
        size_t length = segment.p_filesz < page ? segment.p_filesz : page;
        uint64_t last = segment.p_filesz - length;
        if (!file_bytes_equal(fd, segment.p_offset, start, length) ||
            !file_bytes_equal(fd, segment.p_offset + last, start + last, length)) {
            return false;
        }
    }
    return true;
}

// The descriptor of the file at path, resolved into own_image_path, when it holds
// this image; -1 otherwise.
int open_running_image(const char *path) {
    if (path == nullptr || path[0] == 0 || realpath(path, own_image_path) == nullptr) {
        return -1;
    }
    int fd = open(own_image_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !holds_running_image(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

// A launcher's child is started from the descriptor its parent held, which it
// inherits: the system names that start "/dev/fd/N", a name that needs /proc too.
// Its path is the one the parent gave as argv[0], though another file may be there
// by now.
bool take_inherited_image(const char *started, const char *argv0) {
    const char prefix[] = "/dev/fd/";
    if (started == nullptr || argv0 == nullptr || argv0[0] != '/' ||
        strncmp(started, prefix, sizeof prefix - 1) != 0 ||
        strlen(argv0) >= sizeof own_image_path) {
        return false;
    }
    char *end = nullptr;
    long fd = strtol(started + sizeof prefix - 1, &end, 10);
    if (end == started + sizeof prefix - 1 || *end != 0 || fd < 3 || fd > INT_MAX ||
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) != 0 ||
        !holds_running_image(static_cast<int>(fd))) {
        return false;
    }
    own_image = static_cast<int>(fd);
    if (realpath(argv0, own_image_path) == nullptr) {
        strcpy(own_image_path, argv0);
    }
    return true;
}

} // namespace

const char *posix_own_image_without_proc(void) {
    if (own_image >= 0) {
        return own_image_path;
    }
    const char *started = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
    const char *argv0 = platform_byte_argument_count > 0 ? platform_byte_arguments[0] : nullptr;
    if (take_inherited_image(started, argv0)) {
        return own_image_path;
    }
    // The name the system started (run through the loader by hand, that is the
    // loader's), then the name the program was given.
    const char *names[] = {started, argv0};
    for (const char *name : names) {
        own_image = open_running_image(name);
        if (own_image >= 0) {
            return own_image_path;
        }
    }
    own_image_path[0] = 0;
    snprintf(platform_loader_text, sizeof platform_loader_text, "%s",
             "/proc/self/exe cannot be read (is /proc mounted?), and neither the file the "
             "system started nor argv[0] holds this program");
    platform_saved_error = platform_loader_error;
    return nullptr;
}

int posix_own_image_descriptor(void) {
    return own_image;
}

void posix_release_own_image(void) {
    if (own_image >= 0) {
        close(own_image);
        own_image = -1;
    }
}
