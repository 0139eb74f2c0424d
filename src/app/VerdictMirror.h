#pragma once
// The user's answers to tag suggestions are copied onto the evidence the suggestion pass proposed
// for the same video and tag: accepted, rejected and ignored become the evidence rows' decision, a
// taken-back answer makes them pending again.

namespace brc {

class EvidenceJournal;
class SuggestionStore;

// Makes the journal hear every answer the store records from now on (replacing any earlier
// listener). The store reports video keys; the journal's rows are found by the key's full path.
void mirrorVerdictsIntoJournal(SuggestionStore& store, EvidenceJournal& journal);

} // namespace brc
