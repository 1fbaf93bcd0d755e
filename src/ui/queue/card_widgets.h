#pragma once

// The widget paths of a queue card's parts, made from the card's own path. A card holds, top to
// bottom: its heading (selection box, file name, details), the status line, the choice of
// conversion type, on section cards the row of time fields and its error line, and on cards whose
// MP3 is saved the saved notice. The window builds and finds the parts by these paths, and so do
// the tests.

#include <string>

namespace trelvane {

struct CardWidgets {
    // One conversion type on offer: its frame, its radio button and the hint under it.
    struct TypeOption {
        std::string frame;
        std::string radio;
        std::string hint;
    };

    explicit CardWidgets(const std::string& card)
        : heading(card + ".top"),
          selection_box(heading + ".select"),
          file_name(heading + ".name"),
          details(heading + ".details"),
          status(card + ".status"),
          type_choice(card + ".types"),
          full_video(type_option(type_choice + ".full")),
          section(type_option(type_choice + ".section")),
          time_row(card + ".times"),
          start_label(time_row + ".start_label"),
          start_entry(time_row + ".start"),
          end_label(time_row + ".end_label"),
          end_entry(time_row + ".end"),
          time_error(card + ".time_error"),
          saved_notice(card + ".notice"),
          saved_notice_text(saved_notice + ".text") {}

    std::string heading;
    std::string selection_box;
    std::string file_name;
    std::string details;
    std::string status;
    std::string type_choice;
    TypeOption full_video;
    TypeOption section;
    std::string time_row;
    std::string start_label;
    std::string start_entry;
    std::string end_label;
    std::string end_entry;
    std::string time_error;
    std::string saved_notice;
    std::string saved_notice_text;

private:
    static TypeOption type_option(const std::string& frame) {
        return TypeOption{frame, frame + ".radio", frame + ".hint"};
    }
};

}  // namespace trelvane
