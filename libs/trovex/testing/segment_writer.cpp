/*
 * Records a segment's documents in maps keyed by field, then turns them into file bodies in one
 * pass. The adding methods store what they are given; build() is const and does the encoding. For
 * each field in terms_ it first merges texts, terms and tokens into one map of positions while
 * counting tokens per document, and then writes postings, dictionary and field norms from that
 * map, because the norms need finished counts. Stored documents and deletions follow once the
 * fields are done. The synthetic library at the end goes through the same path with fixed sizes.
 */
#include "trovex/testing/segment_writer.h"

#include <algorithm>

#include "trovex-columnar/testing/columnar_writer.h"
#include "trovex/testing/installed_schema.h"
#include "trovex/testing/postings_fixture.h"
#include "trovex/testing/store_writer.h"
#include "trovex/testing/term_section.h"

namespace trovex::testing {

// Sets a bit for each document below max_doc, then clears the deleted ones, so unused bits of the
// last word stay 0. With max_doc 10 and document 4 deleted, the single word goes from 0x3FF to
// 0x3EF. Deleted ids must be below max_doc, since they index the words directly.
std::vector<uint8_t> deletion_file_body(uint32_t max_doc, const std::vector<uint32_t>& deleted_docs) {
  std::vector<uint64_t> words((max_doc + 63) / 64, 0);
  for (uint32_t doc = 0; doc < max_doc; ++doc) words[doc / 64] |= uint64_t{1} << (doc % 64);
  for (uint32_t doc : deleted_docs) words[doc / 64] &= ~(uint64_t{1} << (doc % 64));
  std::vector<uint8_t> body;
  append_u32_le(body, max_doc);
  for (uint64_t word : words) append_u64_le(body, word);
  return body;
}

WholeSegment& WholeSegment::add_term(uint32_t field, const std::string& text, std::vector<uint32_t> docs) {
  // A second call with the same field and text replaces the earlier document list.
  terms_[field][text] = std::move(docs);
  return *this;
}

WholeSegment& WholeSegment::add_text(uint32_t field, uint32_t doc, const std::string& text) {
  texts_[field][doc] = text;
  // Creates an empty entry if there is none: build() walks terms_, so a field known just from
  // texts_ would otherwise get no sections.
  terms_[field];
  return *this;
}

WholeSegment& WholeSegment::add_tokens(uint32_t field, uint32_t doc,
                                       const std::vector<std::pair<std::string, uint32_t>>& tokens) {
  auto& field_tokens = tokens_[field];
  // Positions append across calls, in the order given; build() sorts them later.
  for (const auto& [text, position] : tokens) field_tokens[text][doc].push_back(position);
  auto& counts = token_counts_[field];
  if (counts.size() < max_doc_) counts.resize(max_doc_, 0);
  // at() throws for a document at or beyond max_doc_. The count is the number of tokens, not the
  // highest position, so tokens at positions 0 and 5 give a length of 2.
  counts.at(doc) += static_cast<uint32_t>(tokens.size());
  terms_[field];
  return *this;
}

WholeSegment& WholeSegment::field_record(uint32_t field, RecordLevel level) {
  record_levels_[field] = level;
  terms_[field];
  return *this;
}

WholeSegment& WholeSegment::store_document(uint32_t doc, std::vector<std::pair<uint32_t, std::string>> values) {
  stored_[doc] = std::move(values);
  return *this;
}

WholeSegment& WholeSegment::delete_docs(std::vector<uint32_t> docs, uint64_t opstamp) {
  deleted_ = std::move(docs);
  delete_opstamp_ = opstamp;
  return *this;
}

std::string whole_segment_doc_text(const std::string& segment_id, uint32_t doc) {
  return "doc " + segment_id + "/" + std::to_string(doc);
}

SegmentFixture WholeSegment::build() const {
  SegmentFixture segment(segment_id_, max_doc_);
  CompositeFileWriter term_file;
  CompositeFileWriter idx_file;
  CompositeFileWriter pos_file;
  CompositeFileWriter fieldnorm_file;
  for (const auto& [field, terms] : terms_) {
    // Every document holds each of its terms once, at consecutive positions.
    std::vector<uint32_t> tokens(max_doc_, 0);
    std::map<std::string, std::map<uint32_t, std::vector<uint32_t>>> positions;  // term -> doc -> positions
    if (auto texts = texts_.find(field); texts != texts_.end()) {
      for (const auto& [doc, text] : texts->second) {
        size_t start = 0;
        while (start <= text.size()) {
          // Without a further space find() gives npos, which min() cuts to the text's end. For "a
          // b" the tokens are "a" at 0 and "b" at 1: the second space gives end == start and is
          // skipped without using up a position.
          const size_t end = std::min(text.find(' ', start), text.size());
          if (end > start) positions[text.substr(start, end - start)][doc].push_back(tokens[doc]++);
          start = end + 1;
        }
      }
    }
    // Terms come in text order, not in the order they were added: a document holding "lord" and
    // "grace" gets "grace" at the lower position.
    for (const auto& [text, docs] : terms) {
      for (uint32_t doc : docs) positions[text][doc].push_back(tokens[doc]++);
    }
    if (auto given = tokens_.find(field); given != tokens_.end()) {
      for (const auto& [text, docs] : given->second) {
        for (const auto& [doc, doc_positions] : docs) {
          auto& into = positions[text][doc];
          into.insert(into.end(), doc_positions.begin(), doc_positions.end());
        }
      }
      const std::vector<uint32_t>& counts = token_counts_.at(field);
      for (uint32_t doc = 0; doc < counts.size(); ++doc) tokens[doc] += counts[doc];
    }
    const auto level = record_levels_.find(field);
    FieldPostingsWriter writer(level == record_levels_.end() ? RecordLevel::WithFreqsAndPositions : level->second);
    // The average length counts documents without tokens too; an empty segment is left out to
    // avoid dividing by zero.
    if (best_pair_maxima_ && max_doc_ > 0) {
      uint64_t total = 0;
      for (uint32_t count : tokens) total += count;
      writer.best_pair_maxima(static_cast<float>(total) / static_cast<float>(max_doc_));
    }
    TermFixtureMap dictionary;
    // std::string compares its chars as unsigned bytes, so postings are written in the same order
    // in which the dictionary sorts its keys.
    for (auto& [text, docs] : positions) {
      std::vector<TermDoc> term_docs;
      term_docs.reserve(docs.size());
      for (auto& [doc, doc_positions] : docs) {
        std::sort(doc_positions.begin(), doc_positions.end());
        term_docs.push_back(doc_with_positions(doc, doc_positions));
        // Uses the document's full token count over all terms of the field, which is why this loop
        // runs after the counting is finished.
        if (best_pair_maxima_) term_docs.back().fieldnorm_id = fieldnorm_id_of_length(tokens[doc]);
      }
      dictionary[bytes_of(text)] = writer.add_term(term_docs);
    }
    // Documents without a token are passed on as 0, so there is one count per document.
    for (uint32_t count : tokens) writer.add_field_tokens(count);
    term_file.add_section(field, term_section_bytes(dictionary));
    idx_file.add_section(field, writer.idx_section());
    pos_file.add_section(field, writer.pos_section());
    fieldnorm_file.add_section(field, fieldnorm_section(tokens));
  }
  segment.with_composite(".term", term_file)
      .with_composite(".idx", idx_file)
      .with_composite(".pos", pos_file)
      .with_composite(".fieldnorm", fieldnorm_file)
      .with_file(".fast", fast_columns_.empty()
                              ? columnar::testing::empty_columnar_body(max_doc_)
                              : columnar::testing::columnar_body(fast_columns_, {.num_rows = max_doc_}));

  std::vector<std::vector<uint8_t>> documents;
  if (store_documents_) {
    documents.reserve(max_doc_);
    // The place in this list is the document id, so a document without values still takes a slot.
    // With storing turned off the list stays empty and the store body holds no blocks.
    for (uint32_t doc = 0; doc < max_doc_; ++doc) {
      if (stored_.empty()) {
        documents.push_back(text_document({{0, whole_segment_doc_text(segment_id_, doc)}}));
      } else if (auto values = stored_.find(doc); values != stored_.end()) {
        documents.push_back(text_document(values->second));
      } else {
        documents.push_back(text_document({}));
      }
    }
  }
  StoreWriterOptions store_options;
  // One skip block spans 64 * 32 = 2048 documents, so 3251 documents make 51 blocks under 2 skip
  // blocks.
  store_options.docs_per_block = 64;
  store_options.checkpoints_per_skip_block = 32;
  segment.with_file(".store", write_store(documents, store_options).body);

  if (!deleted_.empty()) {
    // The count is the list's length while the bitset clears a bit once, so the two agree as long
    // as the deleted ids are distinct. The file extension is asked for after the opstamp has been
    // set.
    segment.with_deletes(static_cast<uint32_t>(deleted_.size()), delete_opstamp_);
    segment.with_file(segment.deletes_extension(), deletion_file_body(max_doc_, deleted_));
  }
  return segment;
}

std::vector<uint32_t> synthetic_library_segment_sizes() {
  // A merged index: a few large segments, then smaller ones from later additions.
  return {98304, 65536, 49152, 32768, 24576, 20480, 16384, 12288, 10240, 8192, 6144, 4096, 3072, 2048, 1024, 3251};
}

void add_synthetic_library(IndexFixture& fixture) {
  fixture.schema_json(installed_schema_json());
  const std::vector<uint32_t> sizes = synthetic_library_segment_sizes();
  for (uint32_t ordinal = 0; ordinal < sizes.size(); ++ordinal) {
    const uint32_t max_doc = sizes[ordinal];
    // Room for 32 hex digits and the closing zero. Adding the ordinal makes each id distinct:
    // ordinal 10 ends in 5e60000a.
    char id[33];
    std::snprintf(id, sizeof(id), "%032x", 0x5e600000u + ordinal);
    WholeSegment segment(id, max_doc);
    std::vector<uint32_t> every_third, every_hundredth;
    for (uint32_t doc = 0; doc < max_doc; doc += 3) every_third.push_back(doc);
    for (uint32_t doc = 0; doc < max_doc; doc += 100) every_hundredth.push_back(doc);
    segment.add_term(2, "lord", every_third).add_term(2, "grace", every_hundredth).add_term(0, "psalm", every_hundredth);
    // Hits ordinals 1, 5, 9 and 13, with opstamps 8, 12, 16 and 20. The first, middle and last
    // document are three distinct ids, as the smallest of these segments has 2048 documents.
    if (ordinal % 4 == 1) segment.delete_docs({0, max_doc / 2, max_doc - 1}, 7 + ordinal);
    fixture.add_segment(segment.build());
  }
}

}  // namespace trovex::testing
