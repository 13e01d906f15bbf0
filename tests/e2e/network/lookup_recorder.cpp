// Preloaded into a program under test (LD_PRELOAD, inherited by its child processes): records
// every host name the process asks the resolver for, one line each, in the file named by
// BRINDLEX_LOOKUP_RECORD. Names other than localhost and loopback addresses are refused as unknown,
// so nothing leaves the machine even while a test finds that something tried.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One line: "<pid> <function> <name> <service>", written with a single append.
void record(const char* function, const char* name, const char* service) {
  const char* path = std::getenv("BRINDLEX_LOOKUP_RECORD");
  if (path == nullptr || *path == '\0') return;
  char line[1200];
  const int length =
      std::snprintf(line, sizeof line, "%d %s %s %s\n", static_cast<int>(getpid()), function,
                    name != nullptr ? name : "-", service != nullptr && *service != '\0' ? service : "-");
  if (length <= 0) return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const ssize_t written = write(fd, line, static_cast<std::size_t>(length) < sizeof line ? length : sizeof line - 1);
  (void)written;
  close(fd);
}

bool stays_here(const char* name) {
  if (name == nullptr) return true;                     // a local address for a server socket
  if (strcasecmp(name, "localhost") == 0) return true;  // "localhost." is not in /etc/hosts: asked of DNS
  in_addr v4{};
  if (inet_pton(AF_INET, name, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, name, &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

template <typename Function>
Function next(const char* symbol) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" {

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  if (node != nullptr) record("getaddrinfo", node, service);
  if (!stays_here(node)) return EAI_NONAME;
  static const auto real = next<int (*)(const char*, const char*, const addrinfo*, addrinfo**)>("getaddrinfo");
  return real(node, service, hints, res);
}

hostent* gethostbyname(const char* name) {
  record("gethostbyname", name, nullptr);
  if (!stays_here(name)) {
    h_errno = HOST_NOT_FOUND;
    return nullptr;
  }
  static const auto real = next<hostent* (*)(const char*)>("gethostbyname");
  return real(name);
}

hostent* gethostbyname2(const char* name, int family) {
  record("gethostbyname2", name, nullptr);
  if (!stays_here(name)) {
    h_errno = HOST_NOT_FOUND;
    return nullptr;
  }
  static const auto real = next<hostent* (*)(const char*, int)>("gethostbyname2");
  return real(name, family);
}

int gethostbyname_r(const char* name, hostent* entry, char* buffer, size_t length, hostent** result, int* error) {
  record("gethostbyname_r", name, nullptr);
  if (!stays_here(name)) {
    *result = nullptr;
    *error = HOST_NOT_FOUND;
    return ENOENT;
  }
  static const auto real = next<int (*)(const char*, hostent*, char*, size_t, hostent**, int*)>("gethostbyname_r");
  return real(name, entry, buffer, length, result, error);
}

int gethostbyname2_r(const char* name, int family, hostent* entry, char* buffer, size_t length, hostent** result,
                     int* error) {
  record("gethostbyname2_r", name, nullptr);
  if (!stays_here(name)) {
    *result = nullptr;
    *error = HOST_NOT_FOUND;
    return ENOENT;
  }
  static const auto real =
      next<int (*)(const char*, int, hostent*, char*, size_t, hostent**, int*)>("gethostbyname2_r");
  return real(name, family, entry, buffer, length, result, error);
}

// A reverse lookup asks the resolver about an address: recorded with the address as its name.
int getnameinfo(const sockaddr* address, socklen_t address_length, char* host, socklen_t host_length, char* service,
                socklen_t service_length, int flags) {
  static const auto real =
      next<int (*)(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int)>("getnameinfo");
  const bool internet = address != nullptr && (address->sa_family == AF_INET || address->sa_family == AF_INET6);
  if (internet && host != nullptr && host_length > 0 && (flags & NI_NUMERICHOST) == 0) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    }
    record("getnameinfo", text, nullptr);
    if (!stays_here(text)) flags |= NI_NUMERICHOST;  // answer with the address itself, asking no one
  }
  return real(address, address_length, host, host_length, service, service_length, flags);
}

}  // extern "C"
