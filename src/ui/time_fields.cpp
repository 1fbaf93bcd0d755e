// The start and end time entries of a section card: the live check on every key release and the
// commit on any left click.

#include "ui/trelvane.h"

namespace trelvane {

void Trelvane::build_time_fields(const std::string&, const QueueItemPtr&) {}

void Trelvane::schedule_time_validation(TimeFieldRecord&) {}

void Trelvane::on_global_left_click(int, int) {}

void Trelvane::normalize_all_pending_time_fields(const std::optional<std::string>&) {}

}  // namespace trelvane
