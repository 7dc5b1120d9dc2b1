// A small PDF writer in the terms of our documents: A4 portrait, millimetres from the top-left
// corner, text positions as baselines, Helvetica in points, texts given as UTF-8 and printed in
// the font's code page cp1252 ("." for what it lacks). Built on libharu.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace documents {

// UTF-8 -> Windows-1252; characters without a place in cp1252 become ".".
std::string toCp1252(std::string_view utf8);

class PdfWriter {
 public:
  PdfWriter();
  ~PdfWriter();
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;

  void setInfo(std::string_view title, std::string_view creator);
  void addPage();
  int pageCount() const;
  // Draws on page n (from 1) again, for what is known only at the end (the page count); the
  // next addPage appends after the last page.
  void toPage(int n);
  // style: "" regular, "B" bold, "I" italic
  void setFont(std::string_view style, double sizePt);
  double fontSize() const { return size_; }
  void setTextColor(int r, int g, int b);
  void setDrawColor(int r, int g, int b);
  void setFillColor(int r, int g, int b);
  void setLineWidth(double mm);
  // Dash pattern in mm; an empty pattern switches dashes off.
  void setDash(double on, double off, double phase = 0);
  void clearDash();

  // Width of the text in the current font, in mm.
  double textWidth(std::string_view utf8) const;
  void text(double x, double baseline, std::string_view utf8);
  void textRight(double xRight, double baseline, std::string_view utf8);
  void line(double x1, double y1, double x2, double y2);
  void fillRect(double x, double y, double w, double h);
  void circle(double x, double y, double r);
  // Lines that fit the width: explicit line breaks kept, words wrapped, a word wider than the
  // width broken between characters.
  std::vector<std::string> splitLines(std::string_view utf8, double width) const;
  // Left-aligned text block from top y; returns the bottom of the block.
  double multiCell(double x, double y, double width, double lineHeight, std::string_view utf8);
  // A PNG ("png") or JPEG ("jpeg"/"jpg") image from memory at (x, y) with size w × h mm.
  bool image(std::string_view bytes, std::string_view type, double x, double y, double w, double h);

  Result<std::string> output();

  // What was drawn, for checking a layout: text boxes (from the font's cap height to its
  // descender), lines and the fields that callers name, in mm on the page they were drawn on
  // (pages count from 1).
  struct Mark {
    enum Kind { Text, Line, Field } kind;
    int page;
    double x1, y1, x2, y2;
    std::string text;
  };
  void traceInto(std::vector<Mark>* marks) { trace_ = marks; }
  // Names a rectangle (a blank field) in the trace; draws nothing.
  void traceField(double x, double y, double w, double h) {
    if (trace_) trace_->push_back({Mark::Field, pageNo_, x, y, x + w, y + h, {}});
  }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  double size_ = 10;
  int pageNo_ = 0;
  std::vector<Mark>* trace_ = nullptr;
};
}  // namespace documents
