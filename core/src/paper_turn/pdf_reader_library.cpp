// The library side of pdf_reader.hpp: poppler behind the interface. Built into a loadable library
// of its own; only its entry function is visible outside it.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <cstring>
#include <mutex>

#include "paper_turn/pdf_reader.hpp"

namespace wd::paper_turn::pdf_reader {

namespace {

Box box_of(const poppler::rectf& r) { return {r.left(), r.top(), r.width(), r.height()}; }

// Owns the raw page pointer that create_page hands out and frees it with the object.
class PopplerPage final : public Page {
 public:
  explicit PopplerPage(poppler::page* page) : page_(page) {}
  double width() const override { return page_->page_rect(poppler::crop_box).width(); }
  double height() const override { return page_->page_rect(poppler::crop_box).height(); }
  bool turned() const override {
    const auto o = page_->orientation();
    return o == poppler::page::landscape || o == poppler::page::seascape;
  }
  std::string raw_text() const override {
    // An empty rectangle asks poppler for the text of the whole page.
    const auto utf8 = page_->text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
    return std::string(utf8.begin(), utf8.end());
  }
  std::vector<Word> words() const override {
    std::vector<Word> out;
    // The font option is required, as without it the boxes carry no font size.
    for (const auto& box : page_->text_list(poppler::page::text_list_include_font)) {
      Word w;
      const auto utf8 = box.text().to_utf8();
      w.text.assign(utf8.begin(), utf8.end());
      w.font_size = box.get_font_size();
      // poppler's ustring holds UTF-16 units, so its size, not the UTF-8 length, gives the number
      // of boxes; page_runs steps through them on that basis.
      const std::size_t units = box.text().size();
      w.units.reserve(units);
      for (std::size_t i = 0; i < units; ++i) w.units.push_back(box_of(box.char_bbox(i)));
      w.box = box_of(box.bbox());
      w.space_after = box.has_space_after();
      out.push_back(std::move(w));
    }
    return out;
  }
  bool draw(double dpi, Picture& out) const override {
    poppler::page_renderer renderer;
    // Opaque white paper keeps alpha at 255, which lets straight_rgba reorder the bytes without
    // dividing colours by alpha.
    renderer.set_paper_color(0xffffffff);
    renderer.set_render_hint(poppler::page_renderer::antialiasing);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing);
    renderer.set_image_format(poppler::image::format_argb32);
    poppler::image img = renderer.render_page(page_.get(), dpi, dpi);
    // Returns before out is touched, so a failed draw leaves the earlier picture in it.
    if (!img.is_valid() || img.width() <= 0 || img.height() <= 0) return false;
    out.width = img.width();
    out.height = img.height();
    out.stride = img.bytes_per_row();
    const auto* data = reinterpret_cast<const std::uint8_t*>(img.const_data());
    // Copied because the image and its pixels go away when this function returns; padding at the
    // row ends is kept, hence stride times height.
    out.bgra.assign(data, data + static_cast<std::size_t>(out.stride) * static_cast<std::size_t>(out.height));
    return true;
  }

 private:
  std::unique_ptr<poppler::page> page_;
};

class PopplerDocument final : public Document {
 public:
  explicit PopplerDocument(poppler::document* doc) : doc_(doc) {}
  int pages() const override { return doc_->pages(); }
  std::unique_ptr<Page> page(int index) const override {
    poppler::page* p = doc_->create_page(index);
    if (!p) return nullptr;
    return std::make_unique<PopplerPage>(p);
  }

 private:
  std::unique_ptr<poppler::document> doc_;
};

// Points to the list of the caller whose open is running on this thread; null means messages are
// dropped.
thread_local std::vector<std::string>* t_log = nullptr;

// poppler's messages go to the log of the thread that opens a document, or nowhere.
void log_message(const std::string& message, void*) {
  // The cap of 64 keeps a badly damaged file from filling memory with messages.
  if (t_log && t_log->size() < 64) t_log->push_back(message);
}

std::unique_ptr<Document> open(const char* data, std::size_t size, bool* locked, std::vector<std::string>* messages) {
  static std::once_flag once;
  // The handler is one setting for the whole process, so it is installed once and finds the right
  // list through t_log.
  std::call_once(once, [] { poppler::set_debug_error_function(log_message, nullptr); });
  if (locked) *locked = false;
  // load_from_raw_data takes its length as an int, so larger input is refused before the cast.
  if (size > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  std::vector<std::string>* const previous = t_log;
  t_log = messages;
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(data, static_cast<int>(size)));
  // Restored right after loading, so that later messages on this thread do not reach a list that
  // may be gone.
  t_log = previous;
  if (!doc) return nullptr;
  if (doc->is_locked()) {
    // A locked file yields null like a broken one; the flag is what tells them apart.
    if (locked) *locked = true;
    return nullptr;
  }
  return std::make_unique<PopplerDocument>(doc.release());
}

const Library kLibrary{kVersion, &open};

}  // namespace

}  // namespace wd::paper_turn::pdf_reader

// C linkage keeps the symbol name unmangled, so it must stay equal to kEntry, by which the program
// looks it up. The table is static, so the caller must not free it.
extern "C" __attribute__((visibility("default"))) const wd::paper_turn::pdf_reader::Library*
workdeck_pdf_reader_library() {
  return &wd::paper_turn::pdf_reader::kLibrary;
}
