#pragma once
// What Workdeck needs of the operating system, with one signature on every system.
// Linux is served by XDG folders, xdg-open and POSIX processes; the Windows forms live behind the
// same functions (known folders, ShellExecute, CreateProcess without a console window).
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "os/data_folder.hpp"

namespace wd::platform {

namespace fs = std::filesystem;

// The per-user data folder (os::data_folder, which the stores use directly).
inline std::optional<fs::path> data_dir() { return os::data_folder(); }

// The system's temporary folder.
fs::path temp_dir();

// Workdeck's text is UTF-8 throughout: the character set of the locale (LC_CTYPE), which
// libraries read text in (libcurl a host name past ASCII, the input methods what is typed), is the
// environment's when that is UTF-8, else C.UTF-8. Called once at the start, before any thread.
void use_utf8_ctype();

// Creates a new empty file with an unpredictable name "<prefix><random>.<extension>" in the
// temporary folder, readable and writable by the owner alone.
Result<fs::path> create_private_temp_file(const std::string& prefix, const std::string& extension);

// Hands a file or a web address to the program the system registered for it. Does not wait.
Status open_with_default(const std::string& file_or_url);

// Shows a file in the system's file manager (the folder holding it).
Status reveal_in_file_manager(const fs::path& path);

// A program to run: no console window on Windows, no shell in between anywhere.
struct ProcessSpec {
  std::vector<std::string> argv;           // argv[0] is the program (searched in PATH)
  std::optional<fs::path> cwd;
  std::map<std::string, std::string> env;  // added to (or replacing in) the inherited environment
  std::string stdin_data;                  // written to the program's standard input, then closed
  std::optional<std::chrono::milliseconds> timeout;  // killed when it runs longer
  // The child leads a process group of its own: a time-out or a kill then ends the programs it
  // started too.
  bool own_process_group = false;
  // At the time-out: SIGTERM first and SIGKILL after this grace; zero kills at once.
  std::chrono::milliseconds kill_grace{0};
  // Most bytes kept of each output stream; zero keeps all. More ends the program
  // (output_exceeded is set).
  std::size_t max_output = 0;
  std::vector<std::string> env_remove;  // names left out of the child's environment
  // The program and everything it starts end when the thread that started it ends, or this
  // process dies (killed too), and a kill also reaches programs that left its process group
  // (setsid); what the program leaves running, those too, ends when it ends. Implies
  // own_process_group. On Linux a small keeper process stands between us and
  // the program; its exit status is the program's.
  bool end_with_parent = false;
  // As end_with_parent, but the program outlives the thread that started it and ends with this
  // process: for servers a test's set-up starts from a job, which end with the test program
  // however it ends.
  bool end_with_process = false;
  // The run ends when the program itself exits: what it wrote until then is read, and programs
  // it left running that keep its output streams open are not waited for (with
  // own_process_group they are ended with its group).
  bool end_at_exit = false;
};

struct ProcessResult {
  int exit_code = -1;     // the program's exit status; -1 when killed by a signal
  int signal = 0;         // the signal that ended the program; 0 when it exited
  bool timed_out = false;
  std::string out;
  std::string err;
  bool output_exceeded = false;  // a stream passed max_output and the program was ended
};

// Runs a program to its end and collects both output streams. Standard input is fed while the
// outputs are read, so a program that answers before it has read all its input never stalls us
// (nor we it), whatever the sizes.
Result<ProcessResult> run_process(const ProcessSpec& spec);

// Starts a program that outlives us: its own session, standard streams on /dev/null, not our
// child (a short-lived /bin/sh in between backgrounds it and is reaped here; the arguments reach
// the program as they are, never read by the shell). Nothing is allocated in the new process
// before exec (posix_spawn). Does not wait for the program.
Status spawn_detached(const std::vector<std::string>& argv);

// Writing to a pipe or socket whose reader has gone must not end the program with SIGPIPE: the
// write fails with EPIPE instead. For the whole process (a signal's disposition is); the programs
// we start get the default back.
void ignore_sigpipe();

// A running child program with pipes to its three standard streams.
class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  ~Process();

  static Result<Process> start(const ProcessSpec& spec);

  // Writes to the child's standard input; false when the pipe is closed.
  bool write_stdin(std::string_view data);
  void close_stdin();
  // Whether the child's standard input is still open (pump closes it once the child has gone).
  bool stdin_open() const { return in_ >= 0; }
  // Reads what is available on stdout/stderr, waiting at most `wait`. Returns false once both
  // streams are at their end.
  bool read_some(std::string& out, std::string& err, std::chrono::milliseconds wait);
  // Writes what the pipe takes now of `input` (dropping the written part; standard input is
  // closed once it is empty, or when the child closed its end) and reads what is available on
  // stdout/stderr, waiting at most `wait` for either side. Returns false once standard input is
  // closed and both outputs are at their end. With `more_input` the caller has more to write after
  // `input` (a file read piece by piece): standard input stays open when `input` runs out.
  bool pump(std::string_view& input, std::string& out, std::string& err, std::chrono::milliseconds wait,
            bool more_input = false);
  // Waits for the exit and returns the status (-1 for a signal).
  int wait();
  // Non-blocking: the exit status once the child has ended.
  std::optional<int> poll_exit();
  // The signal that ended the child (once wait or poll_exit saw it end); 0 when it exited.
  int term_signal() const { return signal_; }
  // SIGKILL, to the child's whole group when it leads one (also after the child itself ended).
  void kill();
  // SIGTERM, the same way.
  void terminate();
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  bool group_ = false;
  bool kept_ = false;  // pid_ is the keeper of an end_with_parent program
  int in_ = -1, out_ = -1, err_ = -1;
  std::optional<int> exit_;
  int signal_ = 0;
};

// A signal as people name it: "SIGKILL (9)", or "signal 77" for a number without a name.
std::string signal_text(int signal);

// Finds a program in PATH; none when it is not there.
std::optional<fs::path> find_program(const std::string& name);

// A shared library opened while running (LoadLibrary on Windows, dlopen elsewhere): all its
// symbols are bound at once and kept to itself, so it cannot stand in for another library's.
// Fails with the system loader's reason, which names the file. Never closed.
Result<void*> load_library(const std::string& file_name);

// The address of a function of a library from load_library; null when it has none.
void* library_symbol(void* library, const char* name);

// One of the program's own loadable libraries (built beside it, e.g. "libworkdeck_pdf_reader.so"),
// opened with load_library: the build's own copy at `build_copy` when it is there (the program
// run from its build folder), else the one beside the running program (an installed copy). Fails
// with the loader's reason, or "<file_name> is missing" when neither is there.
Result<void*> load_own_library(const std::string& file_name, const std::string& build_copy);

// What such a library offers through its entry function `entry`: a table whose `version` must be
// `version` (the build's own), else the library is not of this build.
template <class Table>
Result<const Table*> own_library_table(const std::string& file_name, const std::string& build_copy,
                                       const char* entry, int version) {
  auto handle = load_own_library(file_name, build_copy);
  if (!handle) return fail(handle.error());
  using Entry = const Table* (*)();
  auto fn = reinterpret_cast<Entry>(library_symbol(*handle, entry));
  const Table* table = fn ? fn() : nullptr;
  if (!table || table->version != version) return fail(file_name + ": not the library of this build");
  return table;
}

// How many threads the process runs now; 0 when the system does not tell.
std::size_t thread_count();

// Lowers a started program to below-normal priority (nice 10 here; the below-normal priority
// class on Windows), for long batch work such as a video render, so that what the user does
// meanwhile keeps the processor. A failure leaves the program at normal priority.
void lower_priority(int pid);

// The same for the calling thread alone (its own nice value here; the below-normal thread
// priority on Windows), for work that many jobs do at once beside the window. The thread keeps it
// until it ends.
void lower_this_thread_priority();

// Tells the memory system that the whole pages inside [data, data + size) hold one large buffer
// that is about to be filled: where it can, it backs them with large pages, which makes filling
// tens of megabytes much cheaper. A hint only; nothing changes where the system has no such thing.
void advise_large_buffer(void* data, std::size_t size);

// Tells the memory system that the whole pages inside [data, data + size) hold nothing needed any
// more while the buffer stays allocated: it may take them back when it runs short (they then read
// as zero) and otherwise leaves them in place, so that filling the buffer again finds its pages
// ready. A hint only; nothing changes where the system has no such thing.
void advise_buffer_unused(void* data, std::size_t size);

}  // namespace wd::platform
