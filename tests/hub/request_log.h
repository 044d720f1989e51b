// The test hub's request log: an append-only file of lines, each written
// with one write() so that a reader never sees a torn line followed by
// more. Values in a line are escaped (see escape_value).
//
// Thread-safety: write() may be called from any thread.
#ifndef VORC_TESTS_HUB_REQUEST_LOG_H_
#define VORC_TESTS_HUB_REQUEST_LOG_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace vorc::testing::hub {

// Bytes outside '!'..'~', and '%' itself, become %XX, so a value never
// holds a space.
inline std::string escape_value(std::string_view value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte > ' ' && byte < 0x7f && byte != '%') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kDigits[byte >> 4]);
      out.push_back(kDigits[byte & 0xf]);
    }
  }
  return out;
}

class RequestLog {
 public:
  // Without open(), write() does nothing.
  bool open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return fd_ >= 0;
  }

  void write(std::string line) {
    if (fd_ < 0) return;
    line.push_back('\n');
    std::lock_guard lock(mutex_);
    if (::write(fd_, line.data(), line.size()) < 0) perror("test_hub: log");
  }

 private:
  std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace vorc::testing::hub

#endif  // VORC_TESTS_HUB_REQUEST_LOG_H_
