! The sets of the column round trip, shared by the program that writes them as a field file and
! the program that reads pillar's column records back.
module column_sets
  use char_words, only: code
  implicit none
  private
  public :: nsets, maxlev, kind_grid, kind_zonl, set_step, set_name, set_ilg, set_jlat, &
            set_nlev, set_level, value, code

  integer, parameter :: nsets = 3, maxlev = 3
  ! Step 1 and step 2 of T on three levels make two sets (the first level comes back); SHUM
  ! after them is a set of its own, with other dimensions and fewer levels.
  integer(8), parameter :: set_step(nsets) = [1_8, 2_8, 2_8]
  character(len=4), parameter :: set_name(nsets) = ['T   ', 'T   ', 'SHUM']
  integer(8), parameter :: set_ilg(nsets) = [4_8, 4_8, 5_8]
  integer(8), parameter :: set_jlat(nsets) = [3_8, 3_8, 2_8]
  integer, parameter :: set_nlev(nsets) = [3, 3, 2]
  integer(8), parameter :: set_level(maxlev, nsets) = &
      reshape([1000_8, 850_8, 500_8, 1000_8, 850_8, 500_8, 850_8, 500_8, 0_8], [maxlev, nsets])

contains

  integer(8) function kind_grid()
    kind_grid = code('GRID')
  end function kind_grid

  integer(8) function kind_zonl()
    kind_zonl = code('ZONL')
  end function kind_zonl

  ! The value of point k on the l-th level of set s: the three indices in its digits, divided by 7
  ! so that every bit of the fraction is in use, and the sign alternating with the point.
  real(8) function value(s, l, k)
    integer, intent(in) :: s, l, k
    value = real(s * 100000 + l * 1000 + k, 8) / 7.0_8
    if (mod(k, 2) == 0) value = -value
  end function value

end module column_sets
