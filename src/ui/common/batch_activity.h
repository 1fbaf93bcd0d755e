#pragma once

// What a batch asks of the parts whose controls it locks: while it runs nothing that changes the
// queue, the settings or the output folder may act; while the window closes after it, nothing
// speaks up any more.

namespace trelvane {

enum class BatchActivity { none, running, closing };

constexpr bool batch_is_on(BatchActivity activity) { return activity != BatchActivity::none; }

}  // namespace trelvane
