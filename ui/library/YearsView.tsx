export function YearsView() {
  return <div className="h-full" data-view="years" />;
}
