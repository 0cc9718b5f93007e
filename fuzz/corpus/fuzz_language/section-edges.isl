[FrmConvert]
.Caption=T
A.B.C=x=y
BtnAdd.Left=abc
ListViewFiles.Columns=a||b||||
[frmconvert]
X.Caption=second
