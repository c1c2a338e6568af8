export function App() {
  return <div className="h-screen w-screen">Halvo</div>;
}
