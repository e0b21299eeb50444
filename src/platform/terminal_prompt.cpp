// The default prompt on /dev/tty.
#include "platform/terminal_prompt.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/message_box.h"

namespace kelvo::platform {

void terminal_beep() {
    int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t n = ::write(fd, "\a", 1);
    ::close(fd);
}

int terminal_message_box(const char* /*text*/, const char* /*caption*/, unsigned /*style*/) {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return IDCANCEL;
    ::close(fd);
    return IDCANCEL;
}

}  // namespace kelvo::platform
