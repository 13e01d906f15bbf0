# The compiler's warnings for every build of the tree (and for the guard test that plants one).
add_compile_options(-Wall -Wextra -ffp-contract=off)
if(BRINDLEX_WERROR)
  add_compile_options(-Werror)
endif()
