! Character words of field files for the Fortran programs of the tests. A character word is the
! number whose most significant byte is the code's first character and whose low four bytes are
! blanks: a big-endian file holds it in reading order and a host-order file reversed, which is how
! field files keep their kinds and names.
module char_words
  implicit none
  private
  public :: code, text

contains

  integer(8) function code(s)
    character(len=4), intent(in) :: s
    integer :: i
    code = 0
    do i = 1, 4
      code = code * 256 + ichar(s(i:i))
    end do
    code = code * 4294967296_8 + 538976288_8
  end function code

  character(len=4) function text(w)
    integer(8), intent(in) :: w
    integer :: i
    do i = 1, 4
      text(i:i) = char(int(ibits(w, 64 - 8 * i, 8)))
    end do
  end function text

end module char_words
