/*
 * Loads a named file or descriptor 0 into a growing buffer, turning both system errors and
 * core::Failure exceptions into a false return with a message.
 */
#include "programs/quern/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errors.hpp"

namespace quern {

bool readWholeFile(const char* arg, std::string& name, frame::Buffer& data, std::string& problem) {
  const bool standard = std::strcmp(arg, "-") == 0;
  name = standard ? "(stdin)" : arg;
  int fd = 0;
  if (!standard) {
    struct stat st;
    // Opening a directory read-only succeeds, so it is caught here by name.
    if (::stat(arg, &st) == 0 && S_ISDIR(st.st_mode)) {
      problem = name + " is a directory";
      return false;
    }
    fd = ::open(arg, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      problem = name + ": " + std::strerror(errno);
      return false;
    }
  }
  bool ok = true;
  try {
    core::InputFile in;
    in.openDescriptor(fd, name.c_str());
    const std::int64_t size = in.fileSize();
    data.reserve(size > 0 ? static_cast<std::size_t>(size) : std::size_t{1} << 20);
    for (;;) {
      if (data.size == data.capacity) data.reserve(2 * data.capacity);
      const std::size_t room = data.capacity - data.size;
      const std::size_t got = in.read(data.data.get() + data.size, room);
      data.size += got;
      // A short read ends the loop. When the data exactly fills the buffer, one more round doubles
      // it and reads 0 bytes.
      if (got < room) break;
    }
  } catch (const core::Failure& f) {
    problem = f.message;
    ok = false;
  }
  // Reached after a failure too; descriptor 0 was not opened here and stays open.
  if (!standard) ::close(fd);
  return ok;
}

}  // namespace quern
