#include "sorvak/rehearsal/simulator_process.hpp"

#include "sorvak/core/errors.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sorvak {

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// libcurl write callback: appends each chunk to the std::string given as CURLOPT_WRITEDATA and
// claims all size * count bytes, since a smaller return makes libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

std::string find_simulator_binary() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw ConfigurationError("Cannot tell where sorvak runs from; give the simulator with --simulator");
  for (const fs::path& candidate : {self.parent_path() / "ivantrel-sim", self.parent_path() / "sim" / "ivantrel-sim"})
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  throw ConfigurationError(fmt::format(
      "No ivantrel-sim beside {}; give the simulator with --simulator", self.parent_path().string()));
}

// mkdtemp rewrites the trailing XXXXXX in place, so pattern becomes the folder's real name.
SimulatorProcess::SimulatorProcess(const std::string& binary, const std::string& scenario) {
  std::string pattern = (fs::temp_directory_path() / "sorvak-rehearsal-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw ConfigurationError("Cannot make a folder for the rehearsal's simulator");
  workdir_ = pattern;
  const std::string port_file = workdir_ + "/port";
  const std::string log_file = workdir_ + "/simulator.log";
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw ConfigurationError("Cannot start the simulator: fork failed");
  if (pid_ == 0) {
    // Its own process group keeps a terminal's Ctrl-C for Sorvak, which stops it in order;
    // the death signal covers a Sorvak that is killed outright.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before the death signal was armed, the parent pid has changed, and the
    // child quits rather than outlive it.
    if (getppid() != parent) _exit(1);
    int log = open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (log >= 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
    }
    // execl returns only on failure; the message then goes to the log file through the redirected
    // stderr, where the start-up loop quotes it. 127 is the shell's code for a command that could
    // not run.
    execl(binary.c_str(), binary.c_str(), "--port", "0", "--host", "127.0.0.1", "--port-file",
          port_file.c_str(), "--scenario", scenario.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "cannot run %s\n", binary.c_str());
    _exit(127);
  }
  // A large scenario takes a while to load.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // The exited child is reaped here, so pid_ is cleared to keep stop() from signalling a reaped
    // pid. The log is read first because stop() deletes its folder.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::string said = read_file(log_file);
      while (!said.empty() && said.back() == '\n') said.pop_back();
      stop();
      throw ConfigurationError(fmt::format("The simulator did not start: {}", said));
    }
    // An absent, empty or non-numeric port file fails the read or leaves port_ at 0, and polling
    // goes on every 50 ms until the deadline.
    if (std::ifstream in(port_file); in && (in >> port_) && port_ > 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A throwing constructor gets no destructor call, so the child and folder are cleaned up here.
  stop();
  throw ConfigurationError("The simulator did not start listening within 120 s");
}

SimulatorProcess::~SimulatorProcess() { stop(); }

std::string SimulatorProcess::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

// SIGTERM first, then up to 100 polls 50 ms apart (about 5 s) before SIGKILL and a blocking wait.
// Clearing pid_ and workdir_ makes a second call do nothing.
void SimulatorProcess::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) ended = true;
      else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (!workdir_.empty()) {
    std::error_code ec;
    fs::remove_all(workdir_, ec);
    workdir_.clear();
  }
}

Value SimulatorProcess::sim_request(const std::string& method, const std::string& path, const std::string& body) {
  CURL* curl = curl_easy_init();
  if (!curl) throw ClientException("Cannot make a request to the simulator");
  std::string answer;
  const std::string target = url() + path;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Keeps proxy settings from the environment from routing these loopback requests elsewhere.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 300L);
  if (!body.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK)
    throw ClientException(fmt::format("The simulator did not answer {} {}: {}", method, path, curl_easy_strerror(code)));
  // Any status but 200, other 2xx included, fails, and the answer body is quoted.
  if (status != 200)
    throw ClientException(fmt::format("The simulator answered {} {} with {}: {}", method, path, status, answer));
  boost::system::error_code ec;
  Value parsed = boost::json::parse(answer, ec);
  if (ec) throw ClientException(fmt::format("The simulator's answer to {} is not JSON", path));
  return parsed;
}

}  // namespace sorvak
