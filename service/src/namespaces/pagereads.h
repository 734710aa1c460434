#pragma once

// How this command's reads of the agent's pages went, the worst outcome kept.
enum class PageReads {
    Read = 0,    // every read answered with a valid page (or none was made)
    Failed,      // an error answer, or a page that does not validate
    Refused,     // the controller refused access (401, 403)
    Unanswered   // no answer from the controller
};
