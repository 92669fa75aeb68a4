// "Rotate" and "Save" beside the small preview: a quarter turn of the selected file's picture and
// writing it back over the file.
#include "core/bitmap_routines.h"
#include "ui/last1.h"
#include "ui/picture_view.h"

// Both act only on the picture loaded from the selected file path, never on an earlier picture
// still on view after a failed load or after "Make image".
void TForm1::Button8Click() {
  if (!selection_.CanRotate()) return;
  Image2->SetPicture(Rotate90(270, Image2->Picture()));
}

void TForm1::Button9Click() {
  if (!selection_.CanRotate()) return;
  Image2->Picture().SaveToFile(selection_.selectedFilePath);
}
