! write_sets FILE: writes the sets of column_sets as label and data record pairs of density 1,
! one pair per level, with plain unformatted WRITE statements.
program write_sets
  use column_sets
  implicit none
  integer(8) :: ibuf(8)
  real(8), allocatable :: v(:)
  character(len=256) :: file
  integer :: s, l, k, i, nwds
  call get_command_argument(1, file)
  open(1, file=trim(file), form='unformatted', access='sequential', status='replace')
  do s = 1, nsets
    nwds = int(set_ilg(s) * set_jlat(s))
    allocate(v(nwds))
    do l = 1, set_nlev(s)
      ibuf = [kind_grid(), set_step(s), code(set_name(s)), set_level(l, s), set_ilg(s), &
              set_jlat(s), 0_8, 1_8]
      write(1) (ibuf(i), i = 1, 8)
      do k = 1, nwds
        v(k) = value(s, l, k)
      end do
      write(1) v
    end do
    deallocate(v)
  end do
  close(1)
  print '(a)', 'OK'
end program write_sets
