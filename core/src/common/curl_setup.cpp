#include "common/curl_setup.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "common/recent_urls.hpp"

namespace wd::curl {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void set_common_options(CURL* easy, CURLSH* share) {
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  if (share) curl_easy_setopt(easy, CURLOPT_SHARE, share);
}

// A URL parsed as libcurl parses CURLOPT_URL, with its normal form.
struct ParsedUrl {
  CURLU* handle = nullptr;
  std::string text;
  ParsedUrl() = default;
  ParsedUrl(const ParsedUrl&) = delete;
  ParsedUrl& operator=(const ParsedUrl&) = delete;
  ~ParsedUrl() { curl_url_cleanup(handle); }
};

// An easy handle and the multi handle that drives it. The multi handle keeps the connection
// cache, so a slot reused for the same server finds its connection open. A slot is used by one
// thread at a time: libcurl does not support one connection cache used by concurrent threads.
struct Handle::Slot {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  std::string reuse_key;   // of the last transfer performed; empty: reset when given back
  std::string wanted_key;  // of this lease: becomes the reuse key when a transfer is performed
  bool reused = false;     // this lease found the options of the key's last transfer
  std::string header_lines;  // what `headers` was built from
  std::string lines_buffer;  // see Handle::header_lines_buffer
  curl_slist* headers = nullptr;
  bool headers_set = false;  // CURLOPT_HTTPHEADER is `headers`
  // The stored-only options set on the handle since its last reset, with their values.
  struct Stored {
    CURLoption option;
    std::intptr_t value;
  };
  std::array<Stored, 8> stored{};
  std::size_t stored_count = 0;
  char errbuf[CURL_ERROR_SIZE] = {};
  // The parsed URL CURLOPT_CURLU points at, kept while the handle may read it.
  std::shared_ptr<const ParsedUrl> url;

  void drop_headers() {
    curl_slist_free_all(headers);
    headers = nullptr;
    headers_set = false;
    header_lines.clear();
  }
  // Back to the common options alone (set again by the next taker).
  void reset() {
    curl_easy_reset(easy);
    url.reset();
    drop_headers();
    stored_count = 0;
    errbuf[0] = '\0';
  }
  void set_stored(CURLoption option, std::intptr_t value, auto set) {
    for (std::size_t i = 0; i < stored_count; ++i)
      if (stored[i].option == option) {
        if (stored[i].value != value) {
          set();
          stored[i].value = value;
        }
        return;
      }
    set();
    if (stored_count < stored.size()) stored[stored_count++] = {option, value};
  }
  void free_all() {
    curl_easy_cleanup(easy);
    url.reset();
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    delete this;
  }
};

namespace {

constexpr int kPollMs = 50;

// A URL parsed with the flags libcurl parses CURLOPT_URL with (a scheme guessed when there is
// none, schemes it does not support kept for it to refuse), from those last set on handles:
// libcurl copies a parsed URL for each transfer instead of parsing the text and writing it out
// again, most of what it does for a small request. A parsed URL is only read once made, so
// handles on several threads share one. None when the URL does not parse so.
std::shared_ptr<const ParsedUrl> parsed_for_transfer(const std::string& url) {
  static RecentUrls<ParsedUrl> recent;
  if (auto known = recent.find(url)) return known;
  auto parsed = std::make_shared<ParsedUrl>();
  parsed->handle = curl_url();
  if (!parsed->handle ||
      curl_url_set(parsed->handle, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return nullptr;
  // The normal form libcurl writes the URL it parsed in, and reports as the transfer's.
  char* text = nullptr;
  if (curl_url_get(parsed->handle, CURLUPART_URL, &text, 0) != CURLUE_OK || !text) return nullptr;
  parsed->text = text;
  curl_free(text);
  recent.keep(url, parsed);
  return parsed;
}

}  // namespace

Handle::Handle(Handle&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), slot_(std::exchange(other.slot_, nullptr)) {}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::exchange(other.pool_, nullptr);
    slot_ = std::exchange(other.slot_, nullptr);
  }
  return *this;
}

Handle::~Handle() { release(); }

void Handle::release() {
  if (slot_ && pool_) pool_->give_back(slot_);
  slot_ = nullptr;
  pool_ = nullptr;
}

CURL* Handle::get() const { return slot_ ? slot_->easy : nullptr; }

bool Handle::reused() const { return slot_ && slot_->reused; }

bool Handle::set_header_lines(std::string_view lines) {
  if (!slot_) return false;
  if (slot_->headers && slot_->header_lines == lines) {
    if (!slot_->headers_set) curl_easy_setopt(slot_->easy, CURLOPT_HTTPHEADER, slot_->headers);
    slot_->headers_set = true;
    return true;
  }
  // The handle lets go of the old list before it is freed.
  curl_easy_setopt(slot_->easy, CURLOPT_HTTPHEADER, nullptr);
  slot_->drop_headers();
  curl_slist* list = nullptr;
  std::string line;
  for (std::string_view rest = lines; !rest.empty();) {
    const auto end = rest.find('\n');
    line.assign(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    curl_slist* longer = curl_slist_append(list, line.c_str());
    if (!longer) {
      curl_slist_free_all(list);
      return false;
    }
    list = longer;
  }
  if (!list) return true;
  slot_->headers = list;
  slot_->header_lines.assign(lines);
  curl_easy_setopt(slot_->easy, CURLOPT_HTTPHEADER, list);
  slot_->headers_set = true;
  return true;
}

void Handle::set_stored(CURLoption option, long value) {
  if (!slot_) return;
  slot_->set_stored(option, value, [&] { curl_easy_setopt(slot_->easy, option, value); });
}

void Handle::set_stored(CURLoption option, void* value) {
  if (!slot_) return;
  slot_->set_stored(option, reinterpret_cast<std::intptr_t>(value),
                    [&] { curl_easy_setopt(slot_->easy, option, value); });
}

void Handle::set_url(const std::string& url) {
  if (!slot_) return;
  std::shared_ptr<const ParsedUrl> parsed = parsed_for_transfer(url);
  if (parsed) {
    // With the URL's normal form as text, which libcurl reports as the transfer's URL (it reads
    // the parsed one again only on a handle that has none).
    if (parsed != slot_->url) {
      curl_easy_setopt(slot_->easy, CURLOPT_URL, parsed->text.c_str());
      curl_easy_setopt(slot_->easy, CURLOPT_CURLU, parsed->handle);
    }
    slot_->url = std::move(parsed);
    return;
  }
  if (slot_->url) {
    curl_easy_setopt(slot_->easy, CURLOPT_CURLU, nullptr);
    slot_->url.reset();
  }
  curl_easy_setopt(slot_->easy, CURLOPT_URL, url.c_str());
}

std::string& Handle::header_lines_buffer() {
  static thread_local std::string none;  // for an empty handle, which sends nothing
  std::string& buffer = slot_ ? slot_->lines_buffer : none;
  buffer.clear();
  return buffer;
}

const char* Handle::error_text() const { return slot_ ? slot_->errbuf : ""; }

CURLcode Handle::perform(const std::atomic<bool>* cancel) {
  if (!slot_) return CURLE_FAILED_INIT;
  if (slot_->reuse_key != slot_->wanted_key) slot_->reuse_key = slot_->wanted_key;
  slot_->errbuf[0] = '\0';  // libcurl writes a failed transfer's text; a good one leaves it
  CURL* easy = slot_->easy;
  CURLM* multi = slot_->multi;
  // The cancel flag is read between the steps of the transfer below (at most kPollMs apart), not
  // from libcurl's progress callback: the progress meter it would run costs every transfer.
  if (cancel && cancel->load()) return CURLE_ABORTED_BY_CALLBACK;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  std::optional<CURLcode> result;
  while (!result) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      // The multi handle drives this one transfer only: it has ended, and its result waits.
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left))
        if (m->msg == CURLMSG_DONE && m->easy_handle == easy) {
          result = m->data.result;
          break;
        }
      if (!result) result = CURLE_RECV_ERROR;  // ended without a result: never expected
      break;
    }
    if (cancel && cancel->load()) {
      result = CURLE_ABORTED_BY_CALLBACK;  // removing the handle below closes the connection
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) result = CURLE_FAILED_INIT;
  }
  curl_multi_remove_handle(multi, easy);
  return *result;
}

HandlePool::HandlePool(std::size_t keep_idle) : keep_idle_(keep_idle) {
  global_init();
  share_ = curl_share_init();
  if (share_) {
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HandlePool::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HandlePool::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

HandlePool::~HandlePool() {
  for (auto* slot : idle_) slot->free_all();
  idle_.clear();
  if (share_) curl_share_cleanup(share_);
}

void HandlePool::lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HandlePool*>(user)->share_locks_[data].lock();
}

void HandlePool::unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<HandlePool*>(user)->share_locks_[data].unlock();
}

Handle HandlePool::take(std::string_view reuse_key) {
  Handle::Slot* slot = nullptr;
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      slot = idle_.back();
      idle_.pop_back();
    }
  }
  if (slot && !slot->reuse_key.empty()) {
    if (!reuse_key.empty() && slot->reuse_key == reuse_key) {
      slot->reused = true;
      return Handle(this, slot);
    }
    slot->reset();  // kept for another key
    slot->reuse_key.clear();
  }
  if (!slot) {
    CURL* easy = curl_easy_init();
    CURLM* multi = easy ? curl_multi_init() : nullptr;
    if (!multi) {
      if (easy) curl_easy_cleanup(easy);
      return {};
    }
    slot = new Handle::Slot;
    slot->easy = easy;
    slot->multi = multi;
    std::lock_guard lock(mu_);
    ++alive_;
  }
  slot->wanted_key.assign(reuse_key);
  slot->reused = false;
  set_common_options(slot->easy, share_);
  curl_easy_setopt(slot->easy, CURLOPT_ERRORBUFFER, slot->errbuf);
  return Handle(this, slot);
}

void HandlePool::give_back(Handle::Slot* slot) {
  if (slot->reuse_key.empty()) slot->reset();
  if (slot->lines_buffer.capacity() > 65536) slot->lines_buffer = std::string();  // no large room kept
  {
    std::lock_guard lock(mu_);
    if (idle_.size() < keep_idle_) {
      idle_.push_back(slot);
      return;
    }
    --alive_;
  }
  slot->free_all();
}

std::size_t HandlePool::handles_alive() const {
  std::lock_guard lock(mu_);
  return alive_;
}

HandlePool& shared_pool() {
  static HandlePool pool;
  return pool;
}

}  // namespace wd::curl
