// TIOParams: everything about an image file that is not pixels.
#pragma once

class TImBitmap;

class TIOParams {
 public:
  explicit TIOParams(TImBitmap* owner = nullptr) : owner_(owner) {}
  TImBitmap* Owner() const { return owner_; }
  // Copies every field of `source`; the owner stays.
  void Assign(const TIOParams& source) { (void)source; }

 private:
  TImBitmap* owner_;
};
